// The ports as dfut-cli shows them to its user: a port it cannot open is
// named with the cause, before anything is sent; --list shows each port's
// device and state, and opens none.

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/serial_link.h"
#include "sim/simulated_device.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/cli_process.h"
#include "tests/support/open_watch.h"

namespace {

using namespace std::chrono_literals;

using PortOpen = CliTest;

sim::DeviceOptions silent_device() {
    sim::DeviceOptions options;
    options.faults.drop = 1.0;
    return options;
}

TEST_F(PortOpen, APortHeldByAnotherRunIsInUse) {
    sim::SimulatedDevice device;
    const std::string port = device.link_as_port(port_folder, 4);
    // Held as a run holds it: the port's lock and exclusive mode.
    const HANDLE held = port_open(port.c_str());
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const CliResult run = run_cli({"com4"}, port_folder);

    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "dfut-cli: com4 is in use by another program\n");
    EXPECT_LT(seconds(run.took), 5.0);
    EXPECT_EQ(device.stats().frames, 0u);
    EXPECT_EQ(device.stats().garbage_bytes, 0u);
    port_close(held);
}

constexpr char NEEDS_ROOT[] = "needs root and the right to become the user nobody and run dfut-cli as nobody";

// Gives `device` the owner and mode of the usual serial port: root and the
// group dialout (root where there is none), mode 0660. The group's name.
std::string make_usual_serial_device(const std::string& device) {
    const group* dialout = getgrnam("dialout");
    const gid_t group_id = dialout != nullptr ? dialout->gr_gid : 0;
    const group* owning_group = getgrgid(group_id);
    EXPECT_NE(owning_group, nullptr);
    EXPECT_EQ(chown(device.c_str(), 0, group_id), 0);
    EXPECT_EQ(chmod(device.c_str(), 0660), 0);
    return owning_group != nullptr ? owning_group->gr_name : "";
}

// A user outside the device's group learns which group to join.
TEST_F(PortOpen, NoPermissionNamesTheGroupToJoin) {
    if (geteuid() != 0) {
        GTEST_SKIP() << NEEDS_ROOT;
    }
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);
    const std::string group_name = make_usual_serial_device(device.slave_path());

    CliProcess as_nobody(CliStart{{"com4"}, port_folder, "", false, true});
    const CliResult run = as_nobody.finish();

    if (run.status == COULD_NOT_RUN_AS_NOBODY) {
        GTEST_SKIP() << NEEDS_ROOT;
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "dfut-cli: no permission to open " + device.slave_path() +
                           "; join the group " + group_name + ": sudo usermod -aG " + group_name +
                           " $USER, then log in again\n");
    EXPECT_EQ(device.stats().frames, 0u);
    EXPECT_EQ(device.stats().garbage_bytes, 0u);
}

// A person's own terminal, or a console of the system, is no serial line:
// refused before a byte goes to it, whatever name leads to it. Standard error
// is on the terminal that runs dfut-cli, its controlling terminal.
TEST_F(PortOpen, APersonsTerminalIsRefused) {
    for (const std::string port : {"/dev/tty", "/proc/self/fd/2", "/dev/console", "/dev/tty1"}) {
        SCOPED_TRACE(port);
        struct stat device;
        if (stat(port.c_str(), &device) != 0) {
            continue;  // a machine without virtual consoles
        }
        CliProcess run(CliStart{{"-q", port}, port_folder, "", true, false});
        const CliResult refused = run.finish();

        EXPECT_EQ(refused.status, 2);
        // All that reached the terminal: no frame, no progress line.
        EXPECT_EQ(refused.err, "dfut-cli: " + port + " is a terminal, not a serial line\n");
    }
}

// A port that cannot be, and the cause, named so that the user can act on it.
struct NamedCauseCase {
    const char* what;
    std::string folder;  // DFUT_COMPORTS; "@" stands for the port folder
    std::vector<std::string> arguments;
    int status;
    std::string err;  // all of standard error
};

void PrintTo(const NamedCauseCase& c, std::ostream* out) { *out << c.what; }

class NamedCause : public CliTest, public testing::WithParamInterface<NamedCauseCase> {
protected:
    std::string placed(std::string text) const {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, port_folder);
        return text;
    }
};

TEST_P(NamedCause, SaysTheCauseAndSendsNothing) {
    // In the port folder: com4, a silent device; com5, a link to nothing; notes, a file.
    sim::SimulatedDevice device(silent_device());
    device.link_as_port(port_folder, 4);
    ASSERT_EQ(symlink((port_folder + "/gone").c_str(), entry(5).c_str()), 0);
    std::ofstream(port_folder + "/notes") << "notes\n";
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments) arguments.push_back(placed(argument));

    const CliResult run = run_cli(arguments, placed(GetParam().folder));

    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.err, placed(GetParam().err));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(device.stats().frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, NamedCause,
    testing::Values(
        NamedCauseCase{"dangling_link",
                       "@",
                       {"-q", "com5"},
                       2,
                       "dfut-cli: com5 is not present: @/com5 is a link to @/gone, which does not exist\n"},
        NamedCauseCase{"missing_port_folder",
                       "@/none",
                       {"-q", "com4"},
                       2,
                       "dfut-cli: com4 is not present: the port folder @/none (DFUT_COMPORTS) does not exist\n"},
        NamedCauseCase{"list_of_a_missing_port_folder",
                       "@/none",
                       {"--list"},
                       2,
                       "dfut-cli: the port folder @/none (DFUT_COMPORTS) does not exist\n"},
        NamedCauseCase{"list_of_a_file", "@/notes", {"--list", "--json"}, 2,
                       "dfut-cli: the port folder @/notes (DFUT_COMPORTS) is not a folder\n"},
        NamedCauseCase{"pseudo_terminal_maker",
                       "@",
                       {"-q", "/dev/ptmx"},
                       2,
                       "dfut-cli: /dev/ptmx makes a new pseudo-terminal at each open, not a serial line; name the "
                       "pseudo-terminal itself (/dev/pts/N)\n"},
        // Control characters in names are shown, never sent to the terminal.
        NamedCauseCase{"port_name_with_controls",
                       "@",
                       {"-q", "@/x\x1b[2J\ny\x9b\xc2\x9bz\t"},
                       2,
                       "dfut-cli: @/x\\x1b[2J\\ny\x9b\\xc2\\x9bz\\t is not present\n"},
        NamedCauseCase{"image_name_with_controls",
                       "@",
                       {"-q", "-i", "@/app\x1b]0;owned\x07.bin", "com4"},
                       2,
                       "dfut-cli: cannot read @/app\\x1b]0;owned\\x07.bin: No such file or directory\n"}),
    [](const testing::TestParamInfo<NamedCauseCase>& info) { return std::string(info.param.what); });

// The words of each line, so that the columns' widths do not matter.
std::vector<std::vector<std::string>> words_by_line(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);) {
        std::istringstream line_input(line);
        std::vector<std::string> words;
        for (std::string word; line_input >> word;) words.push_back(word);
        lines.push_back(words);
    }
    return lines;
}

using PortList = CliTest;

// Free, missing and held ports, none of them opened by the listing: an open
// raises DTR and RTS, which resets many boards.
TEST_F(PortList, ShowsThePresentPortsWithTheirDevicesAndStatesWithoutOpeningAny) {
    // An empty folder has no ports, and that is the answer.
    const CliResult none = run_cli({"--list"}, port_folder);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "no serial ports found\n");

    sim::SimulatedDevice working;
    working.link_as_port(port_folder, 1);
    ASSERT_EQ(symlink((port_folder + "/gone").c_str(), entry(2).c_str()), 0);
    sim::SimulatedDevice busy(silent_device());
    busy.link_as_port(port_folder, 3);
    CliProcess holder(CliStart{{"--link-timeout", "0", "com3"}, port_folder, "", false, false});
    ASSERT_TRUE(holder.wait_for_output("CONTACTING...\n", 30s)) << holder.out();
    const OpenWatch working_opens(working.slave_path());
    const OpenWatch busy_opens(busy.slave_path());
    ASSERT_TRUE(working_opens.watching());
    ASSERT_TRUE(busy_opens.watching());

    const CliResult list = run_cli({"--list"}, port_folder);

    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.err, "");
    EXPECT_EQ(words_by_line(list.out), (std::vector<std::vector<std::string>>{
                                           {"PORT", "DEVICE", "STATE"},
                                           {"com1", working.slave_path(), "ok"},
                                           {"com3", busy.slave_path(), "in", "use"},
                                       }))
        << list.out;
    EXPECT_EQ(working_opens.opens(), 0);
    EXPECT_EQ(busy_opens.opens(), 0);
    holder.send_signal(SIGTERM);
    EXPECT_EQ(holder.finish().status, 143);
}

// A user outside the device's group sees which group to join, also in the list.
TEST_F(PortList, NamesTheGroupOfAPortThatTheUserMayNotOpen) {
    if (geteuid() != 0) {
        GTEST_SKIP() << NEEDS_ROOT;
    }
    sim::SimulatedDevice free_port;
    free_port.link_as_port(port_folder, 1);
    ASSERT_EQ(chmod(free_port.slave_path().c_str(), 0666), 0);
    sim::SimulatedDevice usual_port;
    usual_port.link_as_port(port_folder, 2);
    const std::string group_name = make_usual_serial_device(usual_port.slave_path());

    CliProcess as_nobody(CliStart{{"--list"}, port_folder, "", false, true});
    const CliResult list = as_nobody.finish();

    if (list.status == COULD_NOT_RUN_AS_NOBODY) {
        GTEST_SKIP() << NEEDS_ROOT;
    }
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(words_by_line(list.out), (std::vector<std::vector<std::string>>{
                                           {"PORT", "DEVICE", "STATE"},
                                           {"com1", free_port.slave_path(), "ok"},
                                           {"com2", usual_port.slave_path(), "no", "permission", "(group",
                                            group_name + ")"},
                                       }))
        << list.out;
}

}  // namespace
