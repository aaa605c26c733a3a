#pragma once

// A PostgreSQL server of the test's own: a cluster made with initdb in a new
// folder under /tmp, reached only through a Unix socket in that folder, run as
// the user postgres when the test runs as root (the server refuses root).
// Stopped and removed with its folder when the object goes, also after a
// failed assertion.

#include <string>
#include <vector>

class PostgresServer {
public:
    // Throws std::runtime_error, with the tool's output, when the cluster
    // cannot be made or started.
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    void start();
    void stop();
    // The server and all its processes stopped where they stand (SIGSTOP),
    // as a server whose machine froze: connections stay open, nothing answers.
    void freeze();
    void thaw();

    // postgresql://postgres@/postgres?host=FOLDER
    const std::string& url() const { return url_; }
    // psql's unaligned output of `sql`, fields between '|', a line a row.
    std::string query(const std::string& sql) const;
    // How long making the cluster and starting the server took.
    double setup_seconds() const { return setup_seconds_; }

private:
    void run_as_owner(const std::vector<std::string>& args) const;
    void signal_all(int signal_number) const;

    std::string folder_;
    std::string url_;
    bool running_ = false;
    double setup_seconds_ = 0;
};
