// dfut-cli's command line as GNU programs read theirs: what it answers to
// --help and --version, what it refuses and how it says so, and the forms of
// options it takes. Every case runs the real program beside a device that
// never answers, so that a run that starts shows as probes, and one that is
// refused as none.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "common/version.h"
#include "sim/simulated_device.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/cli_process.h"

namespace {

// In arguments and expected texts, "@" stands for the port folder, which
// also holds "app.bin" (2,500 bytes, not text, so a raw binary), "empty" (no
// bytes) and "-com4" (a link to the device, as a device path that starts with
// '-'), and "%" for the device's own path.
class CommandLine : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        std::ofstream(port_folder + "/app.bin", std::ios::binary) << std::string(2500, '\xA5');
        std::ofstream(port_folder + "/empty", std::ios::binary);
        sim::DeviceOptions silent;
        silent.faults.drop = 1.0;
        device = std::make_unique<sim::SimulatedDevice>(silent);
        device->link_as_port(port_folder, 4);
        device->link(port_folder + "/-com4");
    }
    void TearDown() override {
        device.reset();
        CliTest::TearDown();
    }

    std::string placed(std::string text) const {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, port_folder);
        for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, device->slave_path());
        return text;
    }

    // Runs dfut-cli in the port folder.
    CliResult run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> placed_arguments;
        for (const std::string& argument : arguments) placed_arguments.push_back(placed(argument));
        CliProcess process(CliStart{placed_arguments, port_folder, port_folder, false, false});
        return process.finish();
    }

    std::unique_ptr<sim::SimulatedDevice> device;
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

struct InformationCase {
    const char* what;
    std::vector<std::string> arguments;
    std::string first_line;             // a regular expression
    std::vector<std::string> contents;  // texts that standard output holds
};

void PrintTo(const InformationCase& c, std::ostream* out) { *out << c.what; }

class Information : public CommandLine, public testing::WithParamInterface<InformationCase> {};

// Help and version go to standard output, exit 0, and start no run, wherever
// they stand on the line.
TEST_P(Information, OnStandardOutputWithExit0AndNoRun) {
    const CliResult result = run(GetParam().arguments);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(std::regex_match(first_line(result.out), std::regex(GetParam().first_line))) << result.out;
    for (const std::string& text : GetParam().contents) {
        EXPECT_NE(result.out.find(text), std::string::npos) << "no '" << text << "' in\n" << result.out;
    }
    EXPECT_EQ(device->stats().frames, 0u);
}

const std::vector<std::string> HELP_CONTENTS = {
    // What the program does and the forms of PORT.
    "Write the firmware image into the device on the serial line PORT", "comN", "\\\\.\\comN", "/dev/ttyUSB0",
    // Every option, with its default where it has one.
    "-i, --image=FILE", "--link-timeout=SECONDS", "default 60", "--stall-timeout=SECONDS", "default 30",
    "--timeout=SECONDS", "-v, --trace", "-q, --quiet", "-l, --list", "-h, --help", "-V, --version",
    "--format=FORMAT", "--verify-only", "--only-if-different", "--no-reset", "--json", "--trace-dir=DIR",
    // Several ports at once, and the fields of --json.
    "PORT...", "Several PORTs are updated at once", "exit_status", "device_crc", "blocks_total",
    // The image formats and how a file with addresses is filled.
    "Intel HEX", "S-records", "ELF", "filled with 0xFF",
    // The exit statuses.
    "Exit status", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "130", "143", "129", "(SIGHUP)", "131",
    "(SIGQUIT)",
    // The Linux port table.
    "com1-com32 are /dev/ttyS0-31", "com33-com64 /dev/ttyUSB0-31", "com65-com96 /dev/ttyACM0-31", "com97-com128\n/dev/ttyAMA0-31",
    "com225-com256 /dev/ttyTHS0-31", "DFUT_COMPORTS",
    // Examples.
    "Examples:\n  dfut-cli com33"};

const std::string USAGE = "Usage: dfut-cli \\[OPTION\\]\\.\\.\\. PORT\\.\\.\\.";
// One version number for the whole project, as three numbers.
const std::string VERSION_LINE = "dfut-cli [0-9]+\\.[0-9]+\\.[0-9]+";

std::vector<std::string> version_contents() {
    return {std::string("dfut-cli ") + DFUT_VERSION + "\n",
            "carried image: " + std::to_string(carried_image_bytes()) + " bytes, CRC " + CARRIED_CRC};
}

INSTANTIATE_TEST_SUITE_P(
    Options, Information,
    testing::Values(InformationCase{"help_long", {"--help"}, USAGE, HELP_CONTENTS},
                    InformationCase{"help_short", {"-h"}, USAGE, HELP_CONTENTS},
                    InformationCase{"help_after_port", {"com4", "--help"}, USAGE, HELP_CONTENTS},
                    InformationCase{"version_long", {"--version"}, VERSION_LINE, version_contents()},
                    InformationCase{"version_short", {"-V", "com4"}, VERSION_LINE, version_contents()}),
    [](const testing::TestParamInfo<InformationCase>& info) { return std::string(info.param.what); });

struct RefusalCase {
    const char* what;
    std::vector<std::string> arguments;
    std::string err;  // all of standard error
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.what; }

std::string refused(const std::string& reason) { return "dfut-cli: " + reason + "\nTry 'dfut-cli --help'.\n"; }

class Refusal : public CommandLine, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, Exits2WithTheReasonAndSendsNothing) {
    const CliResult result = run(GetParam().arguments);

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, placed(GetParam().err));
    EXPECT_EQ(result.out.find("Opening"), std::string::npos) << result.out;
    EXPECT_EQ(device->stats().frames, 0u);
    EXPECT_EQ(device->stats().garbage_bytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Refusal,
    testing::Values(
        RefusalCase{"unknown_long", {"--frobnicate", "com4"}, refused("unknown option --frobnicate")},
        RefusalCase{"unknown_long_with_value", {"com4", "--frobnicate=3"}, refused("unknown option --frobnicate")},
        RefusalCase{"unknown_short", {"-x", "com4"}, refused("unknown option -x")},
        RefusalCase{"unknown_short_in_a_group", {"-qx", "com4"}, refused("unknown option -x")},
        RefusalCase{"no_port", {}, refused("no PORT given")},
        RefusalCase{"no_port_after_options", {"-q", "--link-timeout", "5"}, refused("no PORT given")},
        RefusalCase{"port_twice", {"com4", "com5", "com4"}, refused("PORT com4 is given twice")},
        // One board, whatever its names: a port name in any case, a link, the device itself.
        RefusalCase{"one_device_in_three_spellings",
                    {"com4", "com5", "COM4", "--", "@/-com4", "%"},
                    refused("com4, COM4, @/-com4 and % are one device (%), which would be written twice; name it "
                            "once")},
        RefusalCase{"empty_port", {"com4", ""}, refused("a PORT is empty; name a port such as com1, or a device path")},
        RefusalCase{"port_number_0", {"com0"}, refused("com0 is no port: com numbers run from 1 to 998")},
        RefusalCase{"port_number_999",
                    {"\\\\.\\COM999"},
                    refused("\\\\.\\COM999 is no port: com numbers run from 1 to 998")},
        RefusalCase{"ambiguous_prefix",
                    {"--t", "com4"},
                    refused("option '--t' is ambiguous; possibilities: '--timeout' '--trace' '--trace-dir'")},
        RefusalCase{"unknown_prefix", {"--verify-all", "com4"}, refused("unknown option --verify-all")},
        RefusalCase{"quiet_with_trace",
                    {"-vq", "com4"},
                    refused("--quiet and --trace exclude each other: --quiet writes no trace")},
        RefusalCase{"quiet_with_trace_dir",
                    {"--trace-dir=@/traces", "com4", "-q"},
                    refused("--quiet and --trace-dir exclude each other: --quiet writes no trace")},
        RefusalCase{"trace_of_several_ports",
                    {"--trace", "com4", "com5"},
                    refused("--trace with several ports needs --trace-dir, so that their traces stay apart")},
        RefusalCase{"trace_beside_json",
                    {"--trace", "--json", "com4"},
                    refused("--trace would share standard output with --json; give the traces a folder with "
                            "--trace-dir")},
        RefusalCase{"bad_seconds",
                    {"--link-timeout", "soon", "com4"},
                    refused("--link-timeout needs a number of seconds, 0 or inf for no limit, not 'soon'")},
        RefusalCase{"negative_seconds",
                    {"--stall-timeout=-1", "com4"},
                    refused("--stall-timeout needs a number of seconds, 0 or inf for no limit, not '-1'")},
        RefusalCase{"missing_value_long", {"com4", "--link-timeout"}, refused("option '--link-timeout' needs a value")},
        RefusalCase{"missing_value_short", {"com4", "-i"}, refused("option '--image' needs a value")},
        RefusalCase{"value_to_a_switch", {"--quiet=yes", "com4"}, refused("option '--quiet' takes no value")},
        RefusalCase{"empty_image_name", {"--image=", "com4"}, refused("--image needs a file name")},
        RefusalCase{"unknown_format",
                    {"--format=ihex", "-i", "@/app.bin", "com4"},
                    refused("--format needs bin, hex, srec or elf, not 'ihex'")},
        RefusalCase{"format_without_image",
                    {"--format=hex", "com4"},
                    refused("--format applies to an --image FILE only")},
        RefusalCase{"pad_byte_beyond_a_byte",
                    {"--pad-byte=0x100", "com4"},
                    refused("--pad-byte needs a byte, 0 to 255 or 0x00 to 0xff, not '0x100'")},
        RefusalCase{"both_checks",
                    {"--verify-only", "--only-if-different", "com4"},
                    refused("--verify-only and --only-if-different exclude each other")},
        // An image that cannot be sent: the reason, before any port is opened.
        RefusalCase{"missing_image",
                    {"-i", "@/none.bin", "com4"},
                    "dfut-cli: cannot read @/none.bin: No such file or directory\n"},
        RefusalCase{"empty_image", {"-i", "@/empty", "com4"}, "dfut-cli: @/empty is empty\n"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.what); });

struct AcceptedCase {
    const char* what;
    std::vector<std::string> arguments;  // each with a link limit of 0.5 s
    std::vector<std::string> err;        // texts that standard error holds
    bool traced;                         // whether the trace is on (standard output is a pipe)
};

void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.what; }

class Accepted : public CommandLine, public testing::WithParamInterface<AcceptedCase> {};

// Each form is taken as meant: the run starts on the PORT named, with the
// image, limit and trace asked for, and ends at the link limit.
TEST_P(Accepted, StartsTheRunAsAsked) {
    const CliResult result = run(GetParam().arguments);

    EXPECT_EQ(result.status, 3) << result.err;
    for (const std::string& text : GetParam().err) {
        EXPECT_NE(result.err.find(placed(text)), std::string::npos) << "no '" << placed(text) << "' in\n"
                                                                    << result.err;
    }
    EXPECT_EQ(result.out.find("CONTACTING...\n") != std::string::npos, GetParam().traced) << result.out;
    EXPECT_GE(device->stats().probes, 1u);
}

const std::string GAVE_UP_ON_COM4 = "no answer from the device on com4 within 0.5 s";
const std::string APP_IMAGE = "sending @/app.bin (raw binary, 2500 bytes of data)";

INSTANTIATE_TEST_SUITE_P(
    Forms, Accepted,
    testing::Values(
        AcceptedCase{"options_after_port", {"com4", "--link-timeout", "0.5"}, {GAVE_UP_ON_COM4}, true},
        AcceptedCase{"long_option_with_equals", {"--link-timeout=0.5", "com4"}, {GAVE_UP_ON_COM4}, true},
        AcceptedCase{"port_after_double_dash",
                     {"--link-timeout=0.5", "--", "-com4"},
                     {"no answer from the device on -com4 within 0.5 s"},
                     true},
        AcceptedCase{"grouped_switches", {"-qq", "--link-timeout=0.5", "com4"}, {GAVE_UP_ON_COM4}, false},
        // Long options by any unambiguous beginning; the exact name wins over a longer one.
        AcceptedCase{"unique_prefixes",
                     {"--verify", "--link=0.5", "--trace", "com4"},
                     {"checking whether the device holds the carried image", GAVE_UP_ON_COM4},
                     true},
        AcceptedCase{"grouped_with_attached_value",
                     {"-qi@/app.bin", "--link-timeout=0.5", "com4"},
                     {APP_IMAGE, GAVE_UP_ON_COM4},
                     false},
        AcceptedCase{"short_value_apart", {"-i", "@/app.bin", "com4", "--link-timeout=0.5"}, {APP_IMAGE}, true},
        AcceptedCase{"long_value_attached", {"--image=@/app.bin", "com4", "--link-timeout=0.5"}, {APP_IMAGE}, true},
        AcceptedCase{"no_stall_limit", {"--stall-timeout=0", "com4", "--link-timeout=0.5"}, {GAVE_UP_ON_COM4}, true}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.what); });

}  // namespace
