// dfut-cli's runs as a script would meet them: the real program in a child
// process, talking to a simulated device in this process through a port
// folder; how each kind of run ends, and what it leaves on the device.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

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
    const std::regex expected(carried_image_line() + "dfut-cli: updated the device on com4: " +
                              std::to_string(carried_image_bytes()) + " bytes in [0-9]+\\.[0-9] s, CRC " +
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
    EXPECT_EQ(run.err, carried_image_line() + "dfut-cli: com9 is not present (no " + entry(9) + ")\n");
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
    EXPECT_EQ(run.err, carried_image_line() + "dfut-cli: " + target.argument + " is not a serial port\n");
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

}  // namespace
