// The ports as dfut-cli shows them to its user: a port it cannot open is
// named with the cause, before anything is sent; --list shows each port's
// device and state.

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/serial_link.h"
#include "sim/simulated_device.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/cli_process.h"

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

// A user outside the device's group learns which group to join.
TEST_F(PortOpen, NoPermissionNamesTheGroupToJoin) {
    if (geteuid() != 0) {
        GTEST_SKIP() << NEEDS_ROOT;
    }
    sim::SimulatedDevice device;
    device.link_as_port(port_folder, 4);
    // The usual serial port: owned by root and the group dialout, mode 0660.
    const group* dialout = getgrnam("dialout");
    const gid_t group_id = dialout != nullptr ? dialout->gr_gid : 0;
    const group* owning_group = getgrgid(group_id);
    ASSERT_NE(owning_group, nullptr);
    const std::string group_name = owning_group->gr_name;
    ASSERT_EQ(chown(device.slave_path().c_str(), 0, group_id), 0);
    ASSERT_EQ(chmod(device.slave_path().c_str(), 0660), 0);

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

TEST_F(PortList, ShowsThePresentPortsWithTheirDevicesAndStates) {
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

    const CliResult list = run_cli({"--list"}, port_folder);

    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.err, "");
    EXPECT_EQ(words_by_line(list.out), (std::vector<std::vector<std::string>>{
                                           {"com1", working.slave_path(), "ok"},
                                           {"com3", busy.slave_path(), "in", "use"},
                                       }))
        << list.out;
    holder.send_signal(SIGTERM);
    EXPECT_EQ(holder.finish().status, 143);
}

}  // namespace
