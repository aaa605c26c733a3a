/*
 * Runs a PostgreSQL cluster of its own in a new /tmp folder for the tests. Construction makes the
 * folder, builds the cluster with initdb, appends settings so the server listens only on a socket
 * in that folder, and starts it. freeze and thaw signal the running postmaster and its direct
 * children, so they need start to have written the pid file. Each tool runs through run_as_owner,
 * which goes through runuser as postgres when running as root and throws with the tool's output
 * when the tool fails. The destructor stops the server and removes the folder even if stopping
 * throws.
 */
#include "tests/records/postgres_server.h"

#include <glob.h>
#include <signal.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace {

// Debian keeps the server's programs under the major version's folder.
std::string server_program(const std::string& name) {
    glob_t found{};
    const std::string pattern = "/usr/lib/postgresql/*/bin/" + name;
    std::string path;
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
        // glob returns its matches sorted, so the last one is the highest in sort order.
        path = found.gl_pathv[found.gl_pathc - 1];  // the newest version
    }
    globfree(&found);
    if (path.empty()) throw std::runtime_error("no " + pattern + ": install the postgresql package");
    return path;
}

}  // namespace

PostgresServer::PostgresServer() {
    const auto begun = std::chrono::steady_clock::now();
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // literal.
    char folder[] = "/tmp/dfut_pg_XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("cannot make a folder for the server");
    folder_ = folder;
    if (geteuid() == 0) {
        const passwd* owner = getpwnam("postgres");
        // As root, the server runs as postgres, which must own the folder to create the data
        // directory and socket in it.
        if (owner == nullptr || chown(folder, owner->pw_uid, owner->pw_gid) != 0) {
            throw std::runtime_error("no user postgres to run the server as");
        }
    }
    url_ = "postgresql://postgres@/postgres?host=" + folder_;
    run_as_owner({server_program("initdb"), "--pgdata=" + folder_ + "/data", "--username=postgres",
                  "--auth=trust", "--no-sync", "--encoding=UTF8", "--locale=C"});
    // Only the socket in the folder; nothing is kept safe across a crash of the machine.
    std::ofstream(folder_ + "/data/postgresql.conf", std::ios::app)
        << "listen_addresses = ''\nunix_socket_directories = '" << folder_
        << "'\ntimezone = 'UTC'\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
    start();
    // The time covers initdb, the config write and the server start.
    setup_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}

PostgresServer::~PostgresServer() {
    try {
        // stop throws std::runtime_error when pg_ctl fails; catching it keeps the destructor from
        // throwing.
        stop();
    } catch (const std::runtime_error&) {
        // The folder goes all the same.
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void PostgresServer::start() {
    run_as_owner({server_program("pg_ctl"), "start", "--wait", "--silent", "--pgdata=" + folder_ + "/data",
                  "--log=" + folder_ + "/server.log"});
    running_ = true;
}

void PostgresServer::stop() {
    if (!running_) return;
    // The flag is cleared before pg_ctl runs, so a failed stop is not tried again from the
    // destructor.
    running_ = false;
    run_as_owner({server_program("pg_ctl"), "stop", "--wait", "--silent", "--mode=fast",
                  "--pgdata=" + folder_ + "/data"});
}

void PostgresServer::freeze() { signal_all(SIGSTOP); }

void PostgresServer::thaw() { signal_all(SIGCONT); }

// The postmaster (the first line of its pid file) and every process whose parent it is.
void PostgresServer::signal_all(int signal_number) const {
    std::ifstream pid_file(folder_ + "/data/postmaster.pid");
    pid_t postmaster = 0;
    // The pid file exists only while the server runs, and its first field is the postmaster's pid.
    if (!(pid_file >> postmaster) || postmaster <= 0) throw std::runtime_error("no server running");
    ::kill(postmaster, signal_number);
    // Only processes whose direct parent is the postmaster are signalled. Entries without a
    // readable stat file are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (name) state ppid ...: the name may hold spaces, the last ')' ends it.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == postmaster) {
            ::kill(std::stoi(entry.path().filename().string()), signal_number);
        }
    }
}

std::string PostgresServer::query(const std::string& sql) const {
    return run_command({"psql", "--no-psqlrc", "--tuples-only", "--no-align", "--field-separator=|",
                        "--dbname=" + url_, "--command=" + sql});
}

void PostgresServer::run_as_owner(const std::vector<std::string>& args) const {
    ChildStart start;
    if (geteuid() == 0) start.args = {"runuser", "-u", "postgres", "--"};
    start.args.insert(start.args.end(), args.begin(), args.end());
    start.errors = ChildStart::Errors::WITH_OUTPUT;
    start.working_folder = folder_;  // one the user postgres may enter
    ChildProcess child(start);
    // The 60-second limit and the exit check mean a hung or failing tool ends in an exception
    // rather than a stuck test.
    const ChildEnd end = child.finish(std::chrono::seconds(60));
    if (!end.exited || end.status != 0) {
        throw std::runtime_error(args.front() + " " + args.at(1) + " failed: " + child.out());
    }
}
