// Reading the image is a wait that no run loop watches: a FIFO that no
// program writes, a pipe whose writer is slow, a terminal. Nothing is held
// then, so a request to end ends it at once, with the signal's status and a
// sentence; a person at a terminal is told how to end the image.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "sim/simulated_device.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/cli_process.h"

namespace {

using namespace std::chrono_literals;

// Whether the process `pid` has a handler for `signal_number`: from then on
// the signal is its to answer, not the default end.
bool catches(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1) & 1) != 0;
        }
    }
    return false;
}

enum class Source { FIFO_WITHOUT_WRITER, SLOW_PIPE };

struct ImageWaitCase {
    const char* what;
    Source source;
    int signal_number;
    int status;
};

void PrintTo(const ImageWaitCase& c, std::ostream* out) { *out << c.what; }

class ImageWait : public CliTest, public testing::WithParamInterface<ImageWaitCase> {};

TEST_P(ImageWait, AnEndRequestEndsItAtOnceAndNothingIsSent) {
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);
    const std::string fifo = port_folder + "/image.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CliStart start{{"-i", fifo, "com4"}, port_folder, "", false, false};
    std::string source_name = fifo;
    int writer = -1;
    if (GetParam().source == Source::SLOW_PIPE) {
        // A writer that has sent the start of a HEX record, and no more yet.
        writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, ":10", 3), 3);
        start.arguments = {"-i", "-", "com4"};
        start.input_file = fifo;
        source_name = "standard input";
    }
    CliProcess process(start);
    const auto waited_from = std::chrono::steady_clock::now();
    while (!catches(process.pid(), GetParam().signal_number) && std::chrono::steady_clock::now() - waited_from < 20s) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(catches(process.pid(), GetParam().signal_number));
    std::this_thread::sleep_for(200ms);  // into the wait itself
    ASSERT_TRUE(process.running());

    const auto signalled = std::chrono::steady_clock::now();
    process.send_signal(GetParam().signal_number);
    const CliResult run = process.finish(30s);
    const auto ended = process.started_at() + run.took;

    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_LT(seconds(ended - signalled), 1.0);
    EXPECT_EQ(run.err, "dfut-cli: interrupted while reading the image from " + source_name + "; nothing was sent\n");
    EXPECT_EQ(device.stats().frames, 0u);
    if (writer >= 0) close(writer);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ImageWait,
    testing::Values(ImageWaitCase{"fifo_without_writer_ctrl_c", Source::FIFO_WITHOUT_WRITER, SIGINT, 130},
                    ImageWaitCase{"fifo_without_writer_sigterm", Source::FIFO_WITHOUT_WRITER, SIGTERM, 143},
                    ImageWaitCase{"fifo_without_writer_sighup", Source::FIFO_WITHOUT_WRITER, SIGHUP, 129},
                    ImageWaitCase{"slow_pipe_ctrl_c", Source::SLOW_PIPE, SIGINT, 130},
                    ImageWaitCase{"slow_pipe_sigterm", Source::SLOW_PIPE, SIGTERM, 143},
                    ImageWaitCase{"slow_pipe_sighup", Source::SLOW_PIPE, SIGHUP, 129}),
    [](const testing::TestParamInfo<ImageWaitCase>& info) { return std::string(info.param.what); });

using ImageFromATerminal = CliTest;

// `-i -` at a terminal: the person learns what is being read and how to end
// it, and Ctrl-D ends it.
TEST_F(ImageFromATerminal, SaysHowToEndItAndCtrlDEndsIt) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    CliStart start{{"-i", "-", "com4"}, port_folder, "", false, false};
    start.input_file = ptsname(terminal);
    CliProcess process(start);
    const std::string told = "dfut-cli: reading the image from standard input, this terminal; end it with Ctrl-D\n";
    const auto waited_from = std::chrono::steady_clock::now();
    while (process.err().find(told) == std::string::npos && std::chrono::steady_clock::now() - waited_from < 20s) {
        process.collect_for(50ms);
    }
    ASSERT_EQ(process.err(), told);

    ASSERT_EQ(write(terminal, "\x04", 1), 1);
    const CliResult run = process.finish(30s);

    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, told + "dfut-cli: standard input is empty\n");
    close(terminal);
}

}  // namespace
