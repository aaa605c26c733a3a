// Port discovery over a port folder (DFUT_COMPORTS) whose entries link to
// pseudo-terminals, with the port list of a real dialog on a private X server.

#include "ui/port_discovery.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/port_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/held_port.h"
#include "tests/support/message_pump.h"
#include "tests/support/open_watch.h"
#include "tests/support/pty_peer.h"
#include "tests/support/test_dialog.h"
#include "tests/support/xvfb_display.h"

// gtest owns the environment and sets it up before any test runs, so the dialogs below have a
// display.
static auto* const display = ::testing::AddGlobalTestEnvironment(new XvfbDisplay);

namespace {

// create_test_dialog needs a procedure; this one leaves every message to the default handling.
LRESULT CALLBACK plain_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcA(window, message, wparam, lparam);
}

std::string item_text(HWND list, int position) {
    // Zeroed, so a read that fails yields an empty string.
    char text[PORT_PATH_SIZE] = {};
    SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(text));
    return text;
}

std::vector<std::string> items_of(HWND list) {
    std::vector<std::string> items;
    // CB_ERR is -1, so on an error the loop runs no times.
    const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; ++i) {
        items.push_back(item_text(list, i));
    }
    return items;
}

class PortDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Done before any probe, since probe_ports opens "\\.\comN" in this process and must find
        // this fixture's folder, which each test gets new.
        port_folder.use_in_this_process();
        // The class is registered once per process with the first procedure given; every test here
        // passes plain_proc.
        dialog = create_test_dialog(plain_proc);
        ASSERT_NE(dialog, nullptr);
        list = GetDlgItem(dialog, TEST_LIST_ID);
    }

    void TearDown() override {
        // The fixture's members, the folder and the pseudo-terminals among them, go only after
        // this.
        DestroyWindow(dialog);
    }

    // Port N: a pseudo-terminal linked as comN in the port folder.
    const PtyPeer& add_port(int number) {
        // Each PtyPeer is held by unique_ptr so the reference returned stays valid when the vector
        // grows.
        ports.push_back(std::make_unique<PtyPeer>());
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that
        // return void.
        EXPECT_TRUE(ports.back()->ok());
        port_folder.link(number, ports.back()->slave_path());
        return *ports.back();
    }

    std::string entry(int number) const { return port_folder.entry(number); }

    PortFolder port_folder;
    // Declared after port_folder, so it binds to a path that has already been made.
    const std::string& folder = port_folder.path();
    std::vector<std::unique_ptr<PtyPeer>> ports;
    HWND dialog = nullptr;
    HWND list = nullptr;
};

TEST_F(PortDiscoveryTest, ListsPortsInNumberOrderAndResolvesTheSelectedPosition) {
    // Linked out of order, so the list's order cannot come from the order of linking.
    add_port(12);
    add_port(3);
    probe_ports(list);

    // By number, not as text would sort ("\\.\com12" before "\\.\com3").
    EXPECT_EQ(items_of(list), (std::vector<std::string>{"\\\\.\\com3", "\\\\.\\com12"}));
    // The table keeps the list's order, which is what lets chosen_port_path map a position to a
    // path.
    EXPECT_EQ(PortTable[0].number, 3);
    EXPECT_EQ(PortTable[1].number, 12);
    // After a probe the first port is selected.
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(chosen_port_path(list), PortTable[0].path);

    SendMessageA(list, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(chosen_port_path(list), PortTable[1].path);
    EXPECT_STREQ(chosen_port_path(list), "\\\\.\\com12");
}

TEST_F(PortDiscoveryTest, SkipsAPortThatAnotherProgramHolds) {
    add_port(1);
    const PtyPeer& held = add_port(2);
    add_port(10);

    // Another program holds port 2 as the tool would: open, with the lock.
    const std::string held_path = held.slave_path();
    HeldPort holder([&held_path] {
        // O_NONBLOCK keeps the open of a terminal from waiting for a carrier; the lock is
        // exclusive and must be taken at once.
        const int fd = open(held_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(holder.held());

    probe_ports(list);
    // Released right after the probe: the list shows what was held while probing.
    holder.release();

    EXPECT_EQ(items_of(list), (std::vector<std::string>{"\\\\.\\com1", "\\\\.\\com10"}));
    // With port 2 gone, the selection falls on the first listed port, com1.
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 0);
}

TEST_F(PortDiscoveryTest, NeverTriesANumberAbove998) {
    // Each watch is on the device node the entry links to, so it counts opens made through the
    // link.
    const OpenWatch opens_998(add_port(998).slave_path());
    const OpenWatch opens_999(add_port(999).slave_path());
    ASSERT_TRUE(opens_998.watching());
    ASSERT_TRUE(opens_999.watching());

    probe_ports(list);

    EXPECT_EQ(items_of(list), (std::vector<std::string>{"\\\\.\\com998"}));
    // Port 998 being opened shows the watches work, so no open of 999 means it was never tried.
    EXPECT_GT(opens_998.opens(), 0);
    EXPECT_EQ(opens_999.opens(), 0);
}

// Only a terminal is a port: links to a file, a FIFO, /dev/null or a folder are
// not listed, and the probe neither blocks on the FIFO nor opens the file.
TEST_F(PortDiscoveryTest, ListsOnlyTerminals) {
    const std::string notes = folder + "/notes.txt";
    const std::string fifo = folder + "/fifo";
    std::ofstream(notes) << "notes\n";
    // An open of a FIFO for reading with no writer would block, so a probe that opened it would
    // hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(notes.c_str(), entry(1).c_str()), 0);
    ASSERT_EQ(symlink(fifo.c_str(), entry(2).c_str()), 0);
    // /dev/null is a character device but not a terminal, and /tmp is a folder.
    ASSERT_EQ(symlink("/dev/null", entry(3).c_str()), 0);
    ASSERT_EQ(symlink("/tmp", entry(4).c_str()), 0);
    add_port(5);
    // Set after the file was written, so the write above is not counted.
    const OpenWatch notes_opens(notes);
    const OpenWatch fifo_opens(fifo);

    probe_ports(list);

    EXPECT_EQ(items_of(list), (std::vector<std::string>{"\\\\.\\com5"}));
    EXPECT_EQ(notes_opens.opens(), 0);
    EXPECT_EQ(fifo_opens.opens(), 0);
}

TEST_F(PortDiscoveryTest, AnEmptyFolderGivesAnEmptyListWithNothingSelected) {
    probe_ports(list);
    EXPECT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), CB_ERR);
    // With nothing selected there is no path, not even an empty one.
    EXPECT_EQ(chosen_port_path(list), nullptr);
}

TEST_F(PortDiscoveryTest, TextTypedIntoTheEditFieldNeverBecomesAPath) {
    add_port(3);
    probe_ports(list);
    // A port is chosen before typing, so the later null can only come from the typing.
    ASSERT_STREQ(chosen_port_path(list), "\\\\.\\com3");

    // The operator types into the list's edit field, which has the focus.
    ChildProcess typing({"xdotool", "search", "--sync", "--onlyvisible", "--name",
                         std::string("^") + TEST_DIALOG_CAPTION + "$", "windowfocus", "--sync", "type", "--delay",
                         "20", "7"});
    char text[PORT_PATH_SIZE] = {};
    // The keystrokes reach the edit field only while this thread handles the dialog's messages, so
    // the check runs inside the pump until the text differs from the chosen port or the limit
    // passes.
    const bool typed = pump_messages_until(
        dialog,
        [&] {
            SendMessageA(list, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
            return std::string(text) != "\\\\.\\com3";
        },
        10000);
    EXPECT_EQ(typing.finish().status, 0);
    ASSERT_TRUE(typed) << "the typing never reached the edit field";
    // The text now holds what was typed, so it is no longer the port's path.
    EXPECT_NE(std::string(text).find('7'), std::string::npos);

    // Typing drops the list's selection, and chosen_port_path then returns null rather than the
    // typed text.
    EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(chosen_port_path(list), nullptr);
}

}  // namespace
