// dfut-cli's runs as a script would meet them: the real program in a child
// process, talking to a simulated device in this process through a port
// folder; how each kind of run ends, and what it leaves on the device.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "protocol/crc16_modbus.h"
#include "protocol/serial_link.h"
#include "sim/simulated_device.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/cli_process.h"
#include "tests/support/carried_image.h"

namespace {

using namespace std::chrono_literals;

std::string tail(const std::string& trace) { return trace.substr(trace.size() - std::min<size_t>(trace.size(), 300)); }

using DfutCli = CliTest;

TEST_F(DfutCli, Exits0WhenTheDeviceHoldsTheImage) {
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);

    const CliResult run = run_cli({"com4"}, port_folder);

    EXPECT_EQ(run.status, 0) << run.err;
    const sim::Bytes image = carried_image();
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(device.written_flash().size(), image.size());
    EXPECT_TRUE(device.flash_matches(image));
    EXPECT_NE(run.out.find("CRCs match\n"), std::string::npos);
    EXPECT_TRUE(ends_with(run.out, "frame length    5 bytes received & OK\n")) << tail(run.out);
    // The image line and the result line, and no progress line when standard error is not a terminal.
    const std::regex expected(regex_escaped(carried_image_line()) + "dfut-cli: updated the device on com4: " +
                              std::to_string(carried_image_blocks() * 1024) + " bytes sent in [0-9]+\\.[0-9] s, CRC " +
                              CARRIED_CRC + " verified, device reset\n");
    EXPECT_TRUE(std::regex_match(run.err, expected)) << run.err;
}

TEST_F(DfutCli, Exits1WhenTheDeviceReportsAnotherCrc) {
    sim::DeviceOptions options;
    options.faults.wrong_verify_crc = true;  // the high byte of the CRC turned over
    sim::SimulatedDevice device(options);
    device.link_as_port(port_folder, 4);

    const CliResult run = run_cli({"\\\\.\\com4"}, port_folder);

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(ends_with(run.out, "CRC FAIL\n")) << tail(run.out);
    EXPECT_TRUE(ends_with(run.err, std::string("dfut-cli: verification failed: the device reports CRC 0xce5b, the image "
                                               "has ") + CARRIED_CRC + "; run dfut-cli again\n"))
        << run.err;
    EXPECT_EQ(device.stats().verifies, 1u);
    EXPECT_EQ(device.stats().resets, 0u);
}

TEST_F(DfutCli, Exits2WithAOneLineReasonWhenThePortIsNotThere) {
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);

    const CliResult run = run_cli({"com9"}, port_folder);

    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find(" . Opening serial port \\\\.\\com9 at 115200 baud\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "dfut-cli: com9 is not present (no " + entry(9) + ")\n");
    EXPECT_EQ(device.stats().frames, 0u);
}

TEST_F(DfutCli, Exits3WhenTheTimeoutPassesFirst) {
    sim::DeviceOptions options;
    options.faults.drop = 1.0;
    sim::SimulatedDevice device(options);

    const CliResult run = run_cli({"--timeout", "1", device.slave_path()}, port_folder);

    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_GE(run.took, 1s);
    // The device path opened: the probes reached the device.
    EXPECT_GE(device.stats().probes, 1u);
    EXPECT_EQ(device.stats().blocks, 0u);
}

// A run that cannot end in time: a device that stops reading the line after a
// few blocks, but goes on acknowledging, stalls the tool's writes once the
// line's buffer is full.
TEST_F(DfutCli, Exits3InTimeWhenTheDeviceStopsReadingAndLeavesThePortFree) {
    sim::DeviceOptions options;
    options.faults.stop_reading_after_blocks = 3;
    sim::SimulatedDevice device(options);
    const std::string port = device.link_as_port(port_folder, 4);

    const CliResult run = run_cli({"--timeout", "5", "com4"}, port_folder, 30s);

    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_LT(seconds(run.took), 7.0);
    EXPECT_EQ(device.stats().blocks, 3u);
    const HANDLE reopened = port_open(port.c_str());
    EXPECT_NE(reopened, INVALID_HANDLE_VALUE) << "the port is still held";
    if (reopened != INVALID_HANDLE_VALUE) {
        port_close(reopened);
    }
}

// The stall limit is the device's silence, not the programming's length.
TEST_F(DfutCli, CompletesWhenProgrammingOutlastsTheStallLimitWhileBlocksKeepComing) {
    const sim::Bytes file(12 * 1024, 0xA5);  // not text, so a raw binary
    const std::string path = port_folder + "/app.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 12 * 1024);
    sim::DeviceOptions options;
    options.flash_write_time = 150ms;  // 1.8 s for the twelve blocks
    sim::SimulatedDevice device(options);
    device.link_as_port(port_folder, 4);

    const CliResult run = run_cli({"-q", "--stall-timeout", "1", "-i", path, "com4"}, port_folder);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(seconds(run.took), 1.8);
    EXPECT_EQ(device.written_flash(), file);
}

struct TimeoutCase {
    const char* what;
    const char* seconds;
    int status;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << "--timeout '" << c.seconds << "'"; }

class TimeoutArgument : public CliTest, public testing::WithParamInterface<TimeoutCase> {};

// Any positive number of seconds is a limit, however large; inf is none.
// Anything else is refused before the port is opened.
TEST_P(TimeoutArgument, LimitsTheRunOrIsRefused) {
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);

    const CliResult run = run_cli({"--timeout", GetParam().seconds, "com4"}, port_folder);

    EXPECT_EQ(run.status, GetParam().status) << run.err;
    if (GetParam().status == 0) {
        EXPECT_TRUE(device.flash_matches(carried_image()));
    } else {
        EXPECT_NE(run.err.find("--timeout"), std::string::npos) << run.err;
        EXPECT_EQ(device.stats().frames, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Seconds, TimeoutArgument,
                         testing::Values(TimeoutCase{"huge", "1e10", 0}, TimeoutCase{"inf", "inf", 0},
                                         TimeoutCase{"zero", "0", 2}, TimeoutCase{"negative", "-5", 2},
                                         TimeoutCase{"nan", "nan", 2}, TimeoutCase{"garbage", "5s", 2},
                                         TimeoutCase{"empty", "", 2}),
                         [](const testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.what); });

// What the user names instead of a serial port, made in the port folder.
struct NotAPortTarget {
    std::string argument;  // the PORT given to dfut-cli
    std::string file;      // a file whose bytes must stay as they are, if any
    std::string fifo;      // a FIFO that must receive nothing, if any
};

std::string notes_file(const std::string& folder) {
    const std::string path = folder + "/notes.txt";
    std::ofstream(path) << "notes\n";
    return path;
}

struct NotAPortCase {
    const char* what;
    NotAPortTarget (*make)(const std::string& port_folder);
};

void PrintTo(const NotAPortCase& c, std::ostream* out) { *out << c.what; }

class NotAPort : public CliTest, public testing::WithParamInterface<NotAPortCase> {};

TEST_P(NotAPort, Exits2AtOnceAndWritesNothing) {
    const NotAPortTarget target = GetParam().make(port_folder);
    const std::string before = target.file.empty() ? "" : file_contents(target.file);
    // Held open for reading, so that anything written to the FIFO would stay there.
    const int fifo_reader = target.fifo.empty() ? -1 : open(target.fifo.c_str(), O_RDONLY | O_NONBLOCK);

    const CliResult run = run_cli({target.argument}, port_folder);

    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_LT(seconds(run.took), 3.0);
    EXPECT_EQ(run.err, "dfut-cli: " + target.argument + " is not a serial port\n");
    EXPECT_EQ(run.out.find("CONTACTING"), std::string::npos) << "a probe was sent";
    if (!target.file.empty()) {
        EXPECT_EQ(file_contents(target.file), before);
    }
    if (fifo_reader >= 0) {
        char byte;
        EXPECT_LE(read(fifo_reader, &byte, 1), 0) << "bytes were written to the FIFO";
        close(fifo_reader);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, NotAPort,
    testing::Values(NotAPortCase{"regular_file",
                                 [](const std::string& folder) {
                                     const std::string file = notes_file(folder);
                                     return NotAPortTarget{file, file, ""};
                                 }},
                    NotAPortCase{"fifo",
                                 [](const std::string& folder) {
                                     const std::string fifo = folder + "/fifo";
                                     EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
                                     return NotAPortTarget{fifo, "", fifo};
                                 }},
                    NotAPortCase{"dev_null",
                                 [](const std::string&) {
                                     return NotAPortTarget{"/dev/null", "", ""};
                                 }},
                    NotAPortCase{"directory",
                                 [](const std::string& folder) {
                                     return NotAPortTarget{folder, "", ""};
                                 }},
                    // The port name leads to a file, which is no port.
                    NotAPortCase{"port_folder_link_to_a_file",
                                 [](const std::string& folder) {
                                     const std::string file = notes_file(folder);
                                     EXPECT_EQ(symlink(file.c_str(), (folder + "/com1").c_str()), 0);
                                     return NotAPortTarget{"com1", file, ""};
                                 }}),
    [](const testing::TestParamInfo<NotAPortCase>& info) { return std::string(info.param.what); });

// A limit, or the line's end, that gives up on a run: exit 3 and one sentence.
struct LimitCase {
    const char* what;
    sim::DeviceOptions device;
    std::vector<std::string> arguments;
    std::string sentence;  // the end of standard error, a regular expression
    double limit_s;        // the limit that ends the run; 0: none, the run ends at once
    int block;             // the block in flight that the sentence names, or one of these:
};

constexpr int NO_BLOCK = -1;   // the sentence names no block
constexpr int SOME_BLOCK = 0;  // it names the block in flight, whichever that is

// Where the sentence says the run stood, in a regular expression.
const std::string AT_BLOCK = "at block [0-9]+ of [0-9]+ \\(0x[0-9a-f]+\\)";

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.what; }

class RunLimit : public CliTest, public testing::WithParamInterface<LimitCase> {};

TEST_P(RunLimit, Exits3InTimeSayingWhereTheRunStood) {
    const LimitCase& limit = GetParam();
    sim::SimulatedDevice device(limit.device);
    device.link_as_port(port_folder, 4);

    const CliResult run = run_cli(limit.arguments, port_folder);

    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("\ndfut-cli: " + limit.sentence + "\n$"))) << run.err;
    // Generous beyond the limit, for a sanitizer build that starts and ticks
    // slower on a busy machine, yet well short of the 5 s that one read would
    // wait for a reply if reads were not kept short.
    EXPECT_GE(seconds(run.took), limit.limit_s);
    EXPECT_LT(seconds(run.took), limit.limit_s + 2.5) << "the limit did not end the run";
    // The trace ends on a whole line.
    EXPECT_TRUE(ends_with(run.out, "\n")) << tail(run.out);
    if (limit.block != NO_BLOCK) {
        const std::optional<BlockPosition> stood = block_position(run.err);
        ASSERT_TRUE(stood) << run.err;
        if (limit.block != SOME_BLOCK) {
            EXPECT_EQ(stood->block, limit.block);
        }
        EXPECT_EQ(stood->blocks, carried_image_blocks());
        EXPECT_EQ(stood->address, block_address(stood->block));
        // Once a block is in flight, the device has taken those before it.
        EXPECT_GE(device.stats().blocks, static_cast<uint64_t>(stood->block - 1));
        EXPECT_EQ(last_line(run.out).rfind("PROG ADDR " + stood->address + ",", 0), 0u) << tail(run.out);
    }
}

sim::DeviceOptions silent_device() {
    sim::DeviceOptions options;
    options.faults.drop = 1.0;
    return options;
}

// Answers four blocks, then keeps the fifth's reply for ever: linked, then silent.
sim::DeviceOptions device_silent_from_block_5() {
    sim::DeviceOptions options;
    options.faults.delay_block = 5;
    options.faults.delay_time = std::chrono::hours(1);
    return options;
}

// 100 ms for every block: the whole image takes ten seconds.
sim::DeviceOptions slow_device() {
    sim::DeviceOptions options;
    options.flash_write_time = 100ms;
    return options;
}

sim::DeviceOptions device_dying_after_block_4() {
    sim::DeviceOptions options;
    options.faults.die_after_blocks = 4;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunLimit,
    testing::Values(
        LimitCase{"no_link",
                  silent_device(),
                  {"--link-timeout", "1", "com4"},
                  "no answer from the device on com4 within 1 s; is it connected and powered up\\?",
                  1,
                  NO_BLOCK},
        LimitCase{"stall",
                  device_silent_from_block_5(),
                  {"--stall-timeout", "1", "com4"},
                  "the device stopped answering " + AT_BLOCK + "; check its cable and power, then run dfut-cli again",
                  1,
                  5},
        LimitCase{"whole_run",
                  slow_device(),
                  {"--timeout", "2", "com4"},
                  "no completed update within 2 s; the run stood " + AT_BLOCK,
                  2,
                  SOME_BLOCK},
        // The line hangs up: the run ends at once, not at the stall limit.
        LimitCase{"went_away",
                  device_dying_after_block_4(),
                  {"com4"},
                  "the device went away " + AT_BLOCK + "; check the adapter and its cable, then run dfut-cli again",
                  0,
                  5}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.what); });

struct InterruptionCase {
    const char* what;
    int signal_number;
    int status;
};

void PrintTo(const InterruptionCase& c, std::ostream* out) { *out << c.what; }

// A tty opened as a terminal program opens it: no lock, no exclusive mode.
struct OpenLine {
    explicit OpenLine(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~OpenLine() {
        if (fd >= 0) close(fd);
    }
    OpenLine(const OpenLine&) = delete;
    OpenLine& operator=(const OpenLine&) = delete;
    const int fd;
};

class Interruption : public CliTest, public testing::WithParamInterface<InterruptionCase> {};

// The settings that a terminal program leaves on its line: cooked, echoing,
// 9600 baud.
termios cooked_line(int fd) {
    termios line{};
    tcgetattr(fd, &line);
    line.c_iflag |= ICRNL | IXON;
    line.c_oflag |= OPOST | ONLCR;
    line.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cfsetspeed(&line, B9600);
    tcsetattr(fd, TCSANOW, &line);
    tcgetattr(fd, &line);
    return line;
}

bool same_line(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

termios line_now(int fd) {
    termios line{};
    tcgetattr(fd, &line);
    return line;
}

// Interrupted mid-image, a run says where and what the device holds now, and
// leaves the port as it found it: its settings given back, and free, so that
// the next run completes on it at once, also while another program keeps the
// line open.
TEST_P(Interruption, EndsCleanlyAndTheNextRunCompletes) {
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);
    // Another program with the line open, without the lock, as a terminal
    // program would have it. The sim's own descriptor keeps the pty open too:
    // an exclusive mode left on it would keep out every later opener but root.
    const OpenLine other(device.slave_path());
    ASSERT_GE(other.fd, 0);
    const termios found = cooked_line(other.fd);

    CliProcess interrupted(CliStart{{"com4"}, port_folder, "", false, false});
    ASSERT_TRUE(interrupted.wait_for_output("PROG ADDR " + block_address(6) + ",", 30s)) << tail(interrupted.out());
    interrupted.send_signal(GetParam().signal_number);
    const CliResult run = interrupted.finish();

    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("\ndfut-cli: interrupted at block [0-9]+ of [0-9]+ "
                                                      "\\(0x[0-9a-f]+\\); the device holds a partial image, run "
                                                      "dfut-cli again\n$")))
        << run.err;
    const std::optional<BlockPosition> stood = block_position(run.err);
    ASSERT_TRUE(stood) << run.err;
    EXPECT_GE(stood->block, 6);
    EXPECT_EQ(stood->blocks, carried_image_blocks());
    EXPECT_EQ(stood->address, block_address(stood->block));
    EXPECT_LT(device.stats().blocks, static_cast<uint64_t>(stood->blocks));
    // The trace ends on a whole line: the block that was in flight.
    ASSERT_TRUE(ends_with(run.out, "\n")) << tail(run.out);
    EXPECT_EQ(last_line(run.out).rfind("PROG ADDR " + stood->address + ",", 0), 0u) << tail(run.out);
    // Root opens a tty in exclusive mode all the same, so the next run alone
    // would not show it: the mode itself is asked.
    int exclusive = -1;
    ASSERT_EQ(ioctl(other.fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the line was left in exclusive mode";
    EXPECT_TRUE(same_line(line_now(other.fd), found)) << "the line's settings were not given back";

    const CliResult next = run_cli({"-q", "com4"}, port_folder);

    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(device.flash_matches(carried_image()));
    EXPECT_TRUE(same_line(line_now(other.fd), found)) << "the line's settings were not given back";
}

INSTANTIATE_TEST_SUITE_P(Signals, Interruption,
                         testing::Values(InterruptionCase{"ctrl_c", SIGINT, 130},
                                         InterruptionCase{"sigterm", SIGTERM, 143},
                                         InterruptionCase{"terminal_closed", SIGHUP, 129},
                                         InterruptionCase{"ctrl_backslash", SIGQUIT, 131},
                                         InterruptionCase{"sigusr1", SIGUSR1, 138},
                                         InterruptionCase{"sigalrm", SIGALRM, 142}),
                         [](const testing::TestParamInfo<InterruptionCase>& info) {
                             return std::string(info.param.what);
                         });

std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// A file that ends in a short block is sent zero-padded to whole blocks, as
// the carried image is.
TEST_F(DfutCli, SendsAnImageFileZeroPaddedToWholeBlocks) {
    sim::Bytes file(2500);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::string path = port_folder + "/app.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 2500);
    sim::Bytes padded = file;
    padded.resize(3072, 0);
    const std::string crc = hex4(crc16_modbus(padded.data(), static_cast<int32_t>(padded.size())));
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);

    const CliResult run = run_cli({"-q", "-i", path, "com4"}, port_folder);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(device.written_flash(), padded);
    EXPECT_EQ(device.stats().blocks, 3u);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_match(run.err, std::regex("dfut-cli: sending " + regex_escaped(path) +
                                                     " \\(raw binary, 2500 bytes of data\\), CRC " + crc +
                                                     "\ndfut-cli: updated the device on com4: 3072 bytes sent in "
                                                     "[0-9]+\\.[0-9] s, CRC " + crc + " verified, device reset\n")))
        << run.err;
}

}  // namespace
