// A station that is not there: serves the page for a two-slot station whose
// state the test moves on, one line on standard input at a time.
//
//   page_server_fixture [--listen [HOST:]PORT] [--slot NAME]... [--image NAME]
//
// It prints "listening on http://HOST:PORT/" once it is, then reads:
//   next                       publish the next state of the station, print "stage N sequence S":
//                              1 both slots updating, 2 the first board done, the second failed,
//                              3 the failed one taken off, 4 the first slot's next board given up
//                              after three tries and the second slot's adapter unplugged
//   tick                       publish a little progress on the first slot, print "sequence S"
//   loop COUNT PERIOD_MS EVERY  run a stand-in for the slots: COUNT ticks of PERIOD_MS, a fixed
//                              piece of work each, publishing a changed state every EVERY ticks;
//                              print how long the work and the publishing took
//   quit
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/crc16_modbus.h"
#include "station_page/page_server.h"
#include "station_page/published_status.h"

namespace {

using Clock = std::chrono::steady_clock;

SlotTile waiting_slot(const std::string& name, const std::string& adapter) {
    SlotTile slot;
    slot.name = name;
    slot.adapter = adapter;
    slot.state = "waiting for a board";
    return slot;
}

SlotTile updating_slot(SlotTile slot, double progress, double seconds) {
    slot.state = "updating";
    slot.colour = SlotColour::UPDATING;
    slot.progress = progress;
    slot.seconds = seconds;
    return slot;
}

// The station through a completed board on the first slot and a failed one
// on the second, which is then taken off; then a board that gave up on the
// first and no port on the second.
StationSnapshot stage_snapshot(int stage, const std::vector<std::string>& names, const std::string& image) {
    StationSnapshot snapshot;
    snapshot.station = "bench-7";
    snapshot.image = {image, "hex", 0x315b};
    SlotTile first = waiting_slot(names[0], "FT4Z1A2B");
    SlotTile second = waiting_slot(names[1], "");
    snapshot.quarter_hours = {{"2026-12-13T04:30:00Z", 12, 0}, {"2026-12-13T04:45:00Z", 15, 2},
                              {"2026-12-13T05:00:00Z", 9, 1}};
    if (stage >= 1) {
        first = updating_slot(first, stage == 1 ? 0.4 : 1.0, stage == 1 ? 4.1 : 10.2);
        second = updating_slot(second, stage == 1 ? 0.1 : 0.62, stage == 1 ? 1.0 : 6.3);
    }
    if (stage >= 2) {
        first.state = "done: take the board off";
        first.colour = SlotColour::COMPLETED;
        first.boards_done = 1;
        first.message = "CRC 0x315b verified, device reset";
        second.state = "failed: take the board off";
        second.colour = SlotColour::FAILED;
        second.boards_failed = 1;
        second.message = "the device's CRC 0x1d0f differs from the image's 0x315b";
        snapshot.totals = {2, 1, 1, 8.25};
        snapshot.recent_boards = {
            {names[1], "crc_failed", false, 1, 6.3, "2026-12-13T05:07:12Z", second.message},
            {names[0], "completed", true, 1, 10.2, "2026-12-13T05:07:09Z", first.message}};
        snapshot.quarter_hours.back().boards += 2;
        snapshot.quarter_hours.back().failed += 1;
    }
    if (stage >= 3) {
        second.state = "waiting for a board";
        second.colour = SlotColour::WAITING;
        second.progress = 0;
        second.seconds = 0;
    }
    if (stage >= 4) {
        first.state = "failed: take the board off";
        first.colour = SlotColour::FAILED;
        first.boards_failed = 1;
        first.message = "no answer from the device on " + names[0] + " within 2 s; is it connected and powered up?";
        second.state = "no port: " + names[1] + " is not present (no /dev/ttyS1)";
        second.colour = SlotColour::NO_PORT;
        snapshot.totals = {3, 1, 2, 14.6};
        snapshot.recent_boards.insert(snapshot.recent_boards.begin(),
                                      {names[0], "gave_up", false, 3, 27.3, "2026-12-13T05:09:40Z", first.message});
        snapshot.quarter_hours.back().boards += 1;
        snapshot.quarter_hours.back().failed += 1;
    }
    snapshot.slots = {first, second};
    return snapshot;
}

// Stands in for the slots' own work between two states: a CRC over a block's
// worth of image, the kind of thing a slot does all day.
void slot_work() {
    static std::vector<uint8_t> block(64 * 1024, 0x5a);
    volatile uint16_t crc = crc16_modbus(block.data(), static_cast<int32_t>(block.size()));
    (void)crc;
}

struct Figures {
    std::vector<double> micros;
    double mean() const {
        double sum = 0;
        for (double value : micros) sum += value;
        return micros.empty() ? 0 : sum / micros.size();
    }
    double quantile(double q) {
        if (micros.empty()) return 0;
        std::sort(micros.begin(), micros.end());
        return micros[std::min(micros.size() - 1, size_t(q * micros.size()))];
    }
};

double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void stand_in_loop(PublishedStatus& status, StationSnapshot snapshot, int count, int period_ms, int every) {
    Figures work, publishing, lateness;
    Clock::time_point tick = Clock::now();
    for (int i = 0; i < count; ++i) {
        tick += std::chrono::milliseconds(period_ms);
        std::this_thread::sleep_until(tick);
        lateness.micros.push_back(micros_since(tick));
        Clock::time_point start = Clock::now();
        slot_work();
        work.micros.push_back(micros_since(start));
        if (i % every == 0) {
            snapshot.slots[0].progress = double(i) / count;
            snapshot.slots[0].seconds = i * period_ms / 1000.0;
            start = Clock::now();
            publish_status(status, snapshot);
            publishing.micros.push_back(micros_since(start));
        }
    }
    std::printf("work mean %.1f us p95 %.1f us; publish mean %.1f us p95 %.1f us; tick late mean %.1f us p95 %.1f us\n",
                work.mean(), work.quantile(0.95), publishing.mean(), publishing.quantile(0.95),
                lateness.mean(), lateness.quantile(0.95));
}

}  // namespace

int main(int argc, char** argv) {
    PageServerSettings settings;
    std::vector<std::string> names;
    std::string image = "app-1.4.2.hex";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--listen") {
            std::optional<ServeAddress> address = parse_serve_address(argv[i + 1]);
            if (!address) {
                std::fprintf(stderr, "page_server_fixture: --listen wants [HOST:]PORT\n");
                return 2;
            }
            settings.address = *address;
        } else if (option == "--slot") {
            names.push_back(argv[i + 1]);
        } else if (option == "--image") {
            image = argv[i + 1];
        } else {
            std::fprintf(stderr, "page_server_fixture: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (names.empty()) names = {"com1", "com2"};
    if (names.size() != 2) {
        std::fprintf(stderr, "page_server_fixture: two slots, please\n");
        return 2;
    }

    PublishedStatus status;
    int stage = 0;
    int ticks = 0;
    publish_status(status, stage_snapshot(stage, names, image));
    std::string error;
    std::shared_ptr<PageServer> server = start_page_server(status, settings, error);
    if (!server) {
        std::fprintf(stderr, "page_server_fixture: %s\n", error.c_str());
        return 1;
    }
    std::printf("listening on http://%s:%d/\n", settings.address.host.c_str(), page_server_port(*server));
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "next") {
            stage = std::min(stage + 1, 4);
            publish_status(status, stage_snapshot(stage, names, image));
            std::printf("stage %d sequence %llu\n", stage,
                        static_cast<unsigned long long>(latest_status(status).sequence));
        } else if (command == "tick") {
            StationSnapshot snapshot = stage_snapshot(1, names, image);
            snapshot.slots[0].progress = (++ticks % 1000) / 1000.0;
            publish_status(status, snapshot);
            std::printf("sequence %llu\n", static_cast<unsigned long long>(latest_status(status).sequence));
        } else if (command == "loop") {
            int count = 0, period_ms = 0, every = 0;
            words >> count >> period_ms >> every;
            if (count <= 0 || period_ms <= 0 || every <= 0) {
                std::printf("loop wants COUNT PERIOD_MS EVERY\n");
            } else {
                stand_in_loop(status, stage_snapshot(1, names, image), count, period_ms, every);
            }
        } else if (command == "quit") {
            break;
        } else if (!command.empty()) {
            std::printf("unknown command %s\n", command.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
