// The port survey and the reasons for a failed open, over a port folder
// (DFUT_COMPORTS) whose entries lead to pseudo-terminals, a file, /dev/null or
// nowhere; a port held as the tool holds it, by another process; and, where
// the test runs as root, a user who may not open some of the devices.

#include "platform/port_survey.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/system/ports/port_names.h"
#include "platform/linux/system/ports/serial_links.h"
#include "platform/win32.h"
#include "tests/support/port_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/held_port.h"
#include "tests/support/open_watch.h"
#include "tests/support/pty_peer.h"

namespace {

std::string group_name(gid_t group_id) {
    const group* entry = getgrgid(group_id);
    return entry != nullptr ? entry->gr_name : std::to_string(group_id);
}

std::string permission_text(const PortPermission& permission) {
    return " (group " + permission.group + (permission.group_may_open ? ", which may open it)" : ", which may not)");
}

// One line per port, so that a failure shows the whole list.
std::vector<std::string> described(const std::vector<SurveyedPort>& ports) {
    static const std::map<PortState, std::string> STATE_TEXTS = {
        {PortState::OK, "ok"}, {PortState::IN_USE, "in use"}, {PortState::NO_PERMISSION, "no permission"}};
    std::vector<std::string> lines;
    for (const SurveyedPort& port : ports) {
        std::string line = port.name + " " + port.device_path + " " + STATE_TEXTS.at(port.state);
        if (port.state == PortState::NO_PERMISSION) {
            line += permission_text(port.permission);
        }
        if (!port.by_id.empty()) {
            line += " " + port.by_id;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string described(const OpenFailure& failure) {
    static const std::map<OpenFailureCause, std::string> CAUSE_TEXTS = {
        {OpenFailureCause::NOT_PRESENT, "not present"},
        {OpenFailureCause::NOT_A_SERIAL_PORT, "not a serial port"},
        {OpenFailureCause::NO_PERMISSION, "no permission"},
        {OpenFailureCause::IN_USE, "in use"},
        {OpenFailureCause::OTHER, "other"}};
    std::string line = CAUSE_TEXTS.at(failure.cause) + " " + failure.device_path;
    if (failure.cause == OpenFailureCause::NO_PERMISSION) {
        line += permission_text(failure.permission);
    }
    return line;
}

// Opens `name` as the tool does; the open must fail. The reason given for it,
// after the error that CreateFileA left.
std::string explained_failure(const std::string& name) {
    const HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port != INVALID_HANDLE_VALUE) {
        CloseHandle(port);
        return "opened";
    }
    return described(explain_open_failure(name, GetLastError()));
}

// Holds `path` exactly as the tool holds a port: CreateFileA with share mode
// 0, which takes the lock and TIOCEXCL.
std::function<bool()> holding_as_the_tool_does(const std::string& path) {
    return [path] {
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
    };
}

constexpr int CANNOT_DROP_PRIVILEGES = 77;

// What `work` writes on standard output and standard error, run in a child
// process as the user nobody with only nobody's group; nullopt where the
// machine has no such user or this process may not become it.
std::optional<std::string> output_as_nobody(const std::function<void()>& work) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        return std::nullopt;
    }
    const uid_t user = nobody->pw_uid;
    const gid_t user_group = nobody->pw_gid;
    int output[2];
    if (pipe(output) != 0) {
        return std::nullopt;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        close(output[0]);
        close(output[1]);
        if (setgroups(0, nullptr) != 0 || setresgid(user_group, user_group, user_group) != 0 ||
            setresuid(user, user, user) != 0) {
            _exit(CANNOT_DROP_PRIVILEGES);
        }
        work();
        std::fflush(nullptr);
        _exit(0);
    }
    close(output[1]);
    std::string text;
    char chunk[4096];
    ssize_t length;
    while ((length = read(output[0], chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(length));
    }
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == CANNOT_DROP_PRIVILEGES) {
        return std::nullopt;
    }
    return text;
}

constexpr char NEEDS_ROOT[] =
    "needs root and the right to become the user nobody, to meet a device that the user may not open";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

class PortSurveyTest : public testing::Test {
protected:
    void SetUp() override { port_folder.use_in_this_process(); }

    std::string entry(int number) const { return port_folder.entry(number); }

    void link_port(int number, const std::string& target) const { port_folder.link(number, target); }

    // Port N: a new pseudo-terminal linked as comN; its device path.
    std::string add_port(int number) {
        ptys.push_back(std::make_unique<PtyPeer>());
        EXPECT_TRUE(ptys.back()->ok());
        link_port(number, ptys.back()->slave_path());
        return ptys.back()->slave_path();
    }

    // Port N on a pseudo-terminal with this owning group and mode.
    std::string add_port(int number, gid_t group_id, mode_t mode) {
        const std::string device = add_port(number);
        EXPECT_EQ(chown(device.c_str(), 0, group_id), 0);
        EXPECT_EQ(chmod(device.c_str(), mode), 0);
        return device;
    }

    PortFolder port_folder;
    const std::string& folder = port_folder.path();
    std::vector<std::unique_ptr<PtyPeer>> ptys;
};

TEST_F(PortSurveyTest, ListsTerminalsByNumberAndTellsAHeldPortWithoutOpeningAny) {
    const std::string notes = folder + "/notes.txt";
    std::ofstream(notes) << "not a port\n";
    const std::string port_3 = add_port(3);
    const std::string port_12 = add_port(12);
    link_port(4, folder + "/gone");
    link_port(5, notes);
    link_port(6, "/dev/null");
    const std::string port_7 = add_port(7);
    const HeldPort holder(holding_as_the_tool_does(port_7));
    ASSERT_TRUE(holder.held());
    // Opening a tty raises its DTR and RTS: a free one resets many boards, a
    // held one is disturbed under its holder.
    std::map<std::string, std::unique_ptr<OpenWatch>> watches;
    for (const std::string& file : {port_3, port_7, port_12, notes}) {
        watches[file] = std::make_unique<OpenWatch>(file);
        ASSERT_TRUE(watches[file]->watching()) << file;
    }

    EXPECT_EQ(described(survey_ports()),
              (std::vector<std::string>{"com3 " + port_3 + " ok", "com7 " + port_7 + " in use",
                                        "com12 " + port_12 + " ok"}));
    for (const auto& [file, watch] : watches) {
        EXPECT_EQ(watch->opens(), 0) << file;
    }
}

TEST_F(PortSurveyTest, ExplainsEachFailedOpen) {
    const std::string notes = folder + "/notes.txt";
    std::ofstream(notes) << "not a port\n";
    const std::string held_port = add_port(1);
    const HeldPort holder(holding_as_the_tool_does(held_port));
    ASSERT_TRUE(holder.held());
    link_port(2, folder + "/gone");
    link_port(3, notes);
    link_port(4, "/dev/null");

    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {port_name(1), "in use " + held_port},
        {port_name(2), "not present " + entry(2)},
        {port_name(3), "not a serial port " + notes},
        {port_name(4), "not a serial port /dev/null"},
        {port_name(5), "not present " + entry(5)},  // no such entry in the folder
        {folder, "not a serial port " + folder},    // a path, not a port name
    };
    for (const auto& open_case : cases) {
        SCOPED_TRACE(open_case.name);
        EXPECT_EQ(explained_failure(open_case.name), open_case.reason);
    }
}

TEST_F(PortSurveyTest, SerialLinksAreFoundByTheDeviceTheyLeadTo) {
    const std::string device = add_port(1);
    const std::string links = folder + "/by-id";
    ASSERT_EQ(mkdir(links.c_str(), 0755), 0);
    const std::string first = links + "/usb-Acme_Probe_A1-if00";
    ASSERT_EQ(symlink(device.c_str(), first.c_str()), 0);
    ASSERT_EQ(symlink(device.c_str(), (links + "/usb-Zed_Probe_Z9-if00").c_str()), 0);
    ASSERT_EQ(symlink((folder + "/gone").c_str(), (links + "/usb-Gone-if00").c_str()), 0);
    ASSERT_EQ(symlink(entry(1).c_str(), (links + "/.hidden").c_str()), 0);
    std::ofstream(links + "/notes") << "not a device\n";
    struct stat status;
    ASSERT_EQ(stat(device.c_str(), &status), 0);

    EXPECT_EQ(serial_links_by_device(links), (std::map<dev_t, std::string>{{status.st_rdev, first}}));
    EXPECT_TRUE(serial_links_by_device(folder + "/none").empty());
}

// Four ports as the user nobody meets them: com1 free to all; com2 the usual
// serial port (group dialout, mode 0660) and com3 one that only its owner may
// open, neither open to nobody; com4 free to all, but held by another process.
class NoPermissionTest : public PortSurveyTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << NEEDS_ROOT;
        }
        PortSurveyTest::SetUp();
        const group* dialout = getgrnam("dialout");
        const gid_t usual_group_id = dialout != nullptr ? dialout->gr_gid : 0;
        usual_group = group_name(usual_group_id);
        free_port = add_port(1, 0, 0666);
        usual_port = add_port(2, usual_group_id, 0660);
        owner_only_port = add_port(3, 0, 0600);
        held_port = add_port(4, 0, 0666);
        holder = std::make_unique<HeldPort>(holding_as_the_tool_does(held_port));
        ASSERT_TRUE(holder->held());
    }

    std::string usual_group;
    std::string free_port;
    std::string usual_port;
    std::string owner_only_port;
    std::string held_port;
    std::unique_ptr<HeldPort> holder;
};

TEST_F(NoPermissionTest, TellsNoPermissionFromInUseWhereTheErrorIsTheSame) {
    const std::optional<std::string> output = output_as_nobody([] {
        for (const std::string& line : described(survey_ports())) {
            std::printf("%s\n", line.c_str());
        }
        for (unsigned number = 1; number <= 4; ++number) {
            std::printf("%s\n", explained_failure(port_name(number)).c_str());
        }
    });
    if (!output) {
        GTEST_SKIP() << NEEDS_ROOT;
    }
    const std::string usual_permission = " (group " + usual_group + ", which may open it)";
    EXPECT_EQ(lines_of(*output), (std::vector<std::string>{
                                     "com1 " + free_port + " ok",
                                     "com2 " + usual_port + " no permission" + usual_permission,
                                     "com3 " + owner_only_port + " no permission (group root, which may not)",
                                     "com4 " + held_port + " in use",
                                     "opened",
                                     "no permission " + usual_port + usual_permission,
                                     "no permission " + owner_only_port + " (group root, which may not)",
                                     "in use " + held_port,
                                 }));
}

// The window's probe opens each port name with fopen; a device that refuses
// the user gets one line on standard error, however often it is met.
TEST_F(NoPermissionTest, ProbeHintsOncePerDeviceAtTheGroupToJoin) {
    link_port(5, usual_port);  // a second name for the same device

    const std::optional<std::string> output = output_as_nobody([] {
        for (int round = 0; round < 2; ++round) {
            for (unsigned number = 1; number <= 5; ++number) {
                const std::string name = port_name(number);
                if (FILE* port = std::fopen(name.c_str(), "r")) {
                    std::fprintf(stderr, "opened %s\n", name.c_str());
                    std::fclose(port);
                }
            }
        }
    });
    if (!output) {
        GTEST_SKIP() << NEEDS_ROOT;
    }
    const std::string program = program_invocation_short_name;
    EXPECT_EQ(lines_of(*output),
              (std::vector<std::string>{
                  "opened \\\\.\\com1",
                  program + ": no permission to open " + usual_port + " (com2); join the group " + usual_group +
                      ": sudo usermod -aG " + usual_group + " $USER, then log in again",
                  program + ": no permission to open " + owner_only_port + " (com3), not even for its group root",
                  "opened \\\\.\\com1",
              }));
}

}  // namespace
