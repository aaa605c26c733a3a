// dfut-cli's output for a script and for a person at a terminal: the trace
// reaches a pipe line by line while the run goes; on a terminal, standard
// error shows a progress line that shares no line with the other messages.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "sim/simulated_device.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/cli_process.h"

namespace {

using namespace std::chrono_literals;

using Output = CliTest;

// A device that never answers: nothing but the probes' lines, and no flush of
// the program's own, until the link limit a minute away. A trace held in a
// buffer would arrive only then.
TEST_F(Output, TraceReachesAPipeLineByLineWhileTheRunGoes) {
    sim::DeviceOptions silent;
    silent.faults.drop = 1.0;
    sim::SimulatedDevice device(silent);
    device.link_as_port(port_folder, 4);

    CliProcess process(CliStart{{"--link-timeout", "60", "com4"}, port_folder, "", false, false});

    EXPECT_TRUE(process.wait_for_output("CONTACTING...\n", 20s)) << process.out();
    EXPECT_TRUE(process.running());
    process.send_signal(SIGTERM);
    const CliResult run = process.finish();
    EXPECT_EQ(run.status, 143);
    EXPECT_TRUE(ends_with(run.err, "dfut-cli: interrupted before the device answered; nothing was written to it\n"))
        << run.err;
}

// `dfut-cli com4 | head -2`: the reader of the trace goes away early. The run
// goes on to its end and its result line instead of dying half-way.
TEST_F(Output, ATraceReaderThatGoesAwayDoesNotEndTheRun) {
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);

    CliProcess process(CliStart{{"com4"}, port_folder, "", false, false});
    ASSERT_TRUE(process.wait_for_output("CONTACTING...\n", 20s)) << process.out();
    process.close_output();
    const CliResult run = process.finish();

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(device.flash_matches(carried_image()));
    EXPECT_NE(run.err.find("dfut-cli: updated the device on com4"), std::string::npos) << run.err;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

TEST_F(Output, ProgressLineOnATerminalKeepsToALineOfItsOwn) {
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);

    CliProcess process(CliStart{{"com4"}, port_folder, "", true, false});
    const CliResult run = process.finish();

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ends_with(run.out, "frame length    5 bytes received & OK\n"));  // the trace still goes to the pipe
    // The image line, the progress line, the result line, each ended.
    const std::vector<std::string> lines = split(run.err, '\n');
    ASSERT_EQ(lines.size(), 4u) << run.err;
    EXPECT_EQ(lines[0] + "\n", carried_image_line());
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("dfut-cli: updated the device on com4: .* device reset")))
        << lines[2];
    EXPECT_EQ(lines[3], "");
    // Redrawn in place from its start; spaces wipe what a longer drawing before left.
    const std::string blocks = std::to_string(carried_image_blocks());
    const std::regex drawing("(waiting for the device\\.\\.\\.|block [0-9]+ of " + blocks +
                             ", +[0-9]+%, +[0-9]+ bytes/s, +[0-9]+ s left|block " + blocks + " of " + blocks +
                             ", 100%, verifying and resetting) *");
    const std::vector<std::string> drawings = split(lines[1], '\r');
    ASSERT_GE(drawings.size(), 3u) << lines[1];
    EXPECT_EQ(drawings[0], "");
    for (size_t i = 1; i < drawings.size(); ++i) {
        EXPECT_TRUE(std::regex_match(drawings[i], drawing)) << drawings[i];
        const std::string& before = drawings[i - 1];
        EXPECT_GE(drawings[i].size(), before.find_last_not_of(' ') + 1) << "left over: " << before;
    }
    EXPECT_NE(lines[1].find("\rblock 1 of " + blocks + ","), std::string::npos);
    EXPECT_EQ(drawings.back().rfind("block " + blocks + " of " + blocks + ", 100%, verifying and resetting", 0), 0u);
}

// Standard output or a trace file that cannot be written (a full disk): what
// was lost is said on standard error, and the status says so too; the run
// itself goes on to its end.
struct LostOutputCase {
    const char* what;
    std::vector<std::string> arguments;  // "@" stands for the port folder
    bool runs;                           // whether an update runs, and completes
    std::string last_line;               // of standard error; "@" as above
};

void PrintTo(const LostOutputCase& c, std::ostream* out) { *out << c.what; }

class LostOutput : public CliTest, public testing::WithParamInterface<LostOutputCase> {};

const std::string STANDARD_OUTPUT_LOST =
    "dfut-cli: cannot write to standard output: No space left on device; what it holds is incomplete";

TEST_P(LostOutput, IsSaidAndEndsWithStatus4) {
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);
    // A trace file that lands on a full disk.
    std::filesystem::create_directories(port_folder + "/traces");
    ASSERT_EQ(symlink("/dev/full", (port_folder + "/traces/com4.trace").c_str()), 0);
    const auto placed = [this](std::string text) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, port_folder);
        return text;
    };
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments) arguments.push_back(placed(argument));
    CliStart start{arguments, port_folder, "", false, false};
    start.output_file = "/dev/full";

    const CliResult run = CliProcess(start).finish();

    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(last_line(run.err), placed(GetParam().last_line)) << run.err;
    EXPECT_EQ(run.err.find("updated the device on com4") != std::string::npos, GetParam().runs) << run.err;
    EXPECT_EQ(device.flash_matches(carried_image()), GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(
    FullDisk, LostOutput,
    testing::Values(LostOutputCase{"json_result", {"-q", "--json", "com4"}, true, STANDARD_OUTPUT_LOST},
                    LostOutputCase{"trace", {"com4"}, true, STANDARD_OUTPUT_LOST},
                    LostOutputCase{"trace_file",
                                   {"--trace-dir", "@/traces", "com4"},
                                   true,
                                   "dfut-cli: the trace in @/traces/com4.trace is incomplete: No space left on device"},
                    LostOutputCase{"list", {"--list"}, false, STANDARD_OUTPUT_LOST},
                    LostOutputCase{"list_as_json", {"--list", "--json"}, false, STANDARD_OUTPUT_LOST},
                    LostOutputCase{"help", {"--help"}, false, STANDARD_OUTPUT_LOST},
                    LostOutputCase{"version", {"--version"}, false, STANDARD_OUTPUT_LOST}),
    [](const testing::TestParamInfo<LostOutputCase>& info) { return std::string(info.param.what); });

}  // namespace
