// How fast --record writes rows, each committed on its own as a run's end
// commits it: into an SQLite file (in the folder given, default /tmp), and
// into PostgreSQL on a server of its own, made and started as the records'
// tests make theirs (its start time is printed too).
//
//   record_rows [ROWS [FOLDER]]     (default 500 rows)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "records/record_period.h"
#include "records/record_store.h"
#include "tests/records/postgres_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

BoardRow sample_row(int number) {
    BoardRow row;
    row.station = "bench";
    row.slot = "com" + std::to_string(33 + number % 32);
    row.device_path = "/dev/ttyUSB" + std::to_string(number % 32);
    row.image_name = "app.hex";
    row.image_format = "hex";
    row.data_bytes = 103864;
    row.image_crc = 0x315b;
    row.device_crc = 0x315b;
    row.result = "completed";
    row.blocks = row.blocks_total = 102;
    row.started_at = utc_timestamp(1797148800.0 + number * 11.0);
    row.seconds = 10.44;
    row.message = "updated the device on " + row.slot + ": 104448 bytes sent in 10.4 s, CRC 0x315b verified";
    row.tool_version = "bench";
    return row;
}

bool measure(const char* kind, const std::string& target, int rows) {
    RecordStore store;
    std::string error;
    const Clock::time_point opened = Clock::now();
    if (!open_record_store(store, target, error)) {
        std::fprintf(stderr, "record_rows: %s: %s\n", kind, error.c_str());
        return false;
    }
    const double open_seconds = seconds_since(opened);
    const Clock::time_point start = Clock::now();
    for (int number = 0; number < rows; ++number) {
        if (!record_board(store, sample_row(number))) {
            std::fprintf(stderr, "record_rows: %s: %s\n", kind, store.last_error.c_str());
            close_record_store(store);
            return false;
        }
    }
    const double took = seconds_since(start);
    close_record_store(store);
    std::printf("%-10s  open and schema %6.1f ms  %d rows in %6.3f s  %8.0f rows/s  %6.2f ms a row\n", kind,
                open_seconds * 1000, rows, took, rows / took, took * 1000 / rows);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 500;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    if (rows <= 0) {
        std::fprintf(stderr, "usage: record_rows [ROWS [FOLDER]]\n");
        return 2;
    }
    const std::string file = folder + "/record_rows_" + std::to_string(getpid()) + ".db";
    const bool sqlite_done = measure("SQLite", file, rows);
    std::filesystem::remove(file);

    const Clock::time_point made = Clock::now();
    PostgresServer server;
    std::printf("PostgreSQL server made (initdb) and started in %.2f s\n", seconds_since(made));
    const bool postgres_done = measure("PostgreSQL", server.url(), rows);
    return sqlite_done && postgres_done ? 0 : 1;
}
