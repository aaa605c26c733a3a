#pragma once

// The two kinds of record database as the tests use them: where each is, how
// its own client reads it, and how it goes away and comes back.

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "tests/records/postgres_server.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_path.h"

// One kind of database under test: where it is, how its own client reads it,
// and how it goes away and comes back.
class Database {
public:
    virtual ~Database() = default;
    virtual std::string target() const = 0;
    virtual std::string query(const std::string& sql) const = 0;
    virtual void go_away() = 0;
    virtual void come_back() = 0;
};

// A file in a folder of its own. It goes away for writing as it does at a
// plant: another program (a report tool, an sqlite3 shell) holds its write
// lock. (A file on a share that goes is not copied well here: the writer's
// open log file would still take the rows.)
class SqliteFile : public Database {
public:
    SqliteFile() : folder_(temp_path("records")) { std::filesystem::create_directories(folder_); }
    ~SqliteFile() override {
        come_back();
        std::filesystem::remove_all(folder_);
    }
    std::string target() const override { return folder_ + "/boards.db"; }
    std::string query(const std::string& sql) const override {
        // Waiting out a writer's lock, as the database's own client would.
        return run_command({"sqlite3", "-separator", "|", "-cmd", ".timeout 10000", target(), sql});
    }
    void go_away() override { hold("BEGIN EXCLUSIVE"); }
    // Reads, in a transaction kept open: without a write-ahead log nobody
    // writes the file meanwhile.
    void hold_read() { hold("BEGIN; SELECT COUNT(*) FROM sqlite_master"); }
    void come_back() override {
        if (holder_ == nullptr) return;
        sqlite3_exec(holder_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(holder_);
        holder_ = nullptr;
    }

private:
    void hold(const char* sql) {
        if (sqlite3_open(target().c_str(), &holder_) != SQLITE_OK ||
            sqlite3_exec(holder_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("cannot hold the file: ") + sqlite3_errmsg(holder_));
        }
    }

    std::string folder_;
    sqlite3* holder_ = nullptr;
};

class PostgresDatabase : public Database {
public:
    PostgresDatabase() { std::printf("server made and started in %.2f s\n", server_.setup_seconds()); }
    std::string target() const override { return server_.url(); }
    std::string query(const std::string& sql) const override { return server_.query(sql); }
    void go_away() override { server_.stop(); }
    void come_back() override { server_.start(); }
    PostgresServer& server() { return server_; }

private:
    PostgresServer server_;
};

struct Kind {
    const char* name;
    std::function<std::unique_ptr<Database>()> make;
    // How the client shows the start time and a CRC that is NULL.
    const char* started_at;
};

// Named in test output by its name, not its bytes.
inline void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

inline const Kind KINDS[] = {
    {"SQLite", [] { return std::make_unique<SqliteFile>(); }, "2026-12-13T08:30:00.250Z"},
    {"PostgreSQL", [] { return std::make_unique<PostgresDatabase>(); }, "2026-12-13 08:30:00.25+00"},
};

