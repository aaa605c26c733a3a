/*
 * Keeps the state behind the station's web page. A feed object owns the page server, the status it
 * publishes, the last boards, quarter-hour counts and each slot's last message. page_board_ended
 * records each board as its result is handed on. publish_station rebuilds the snapshot from the
 * slots and those records and publishes it. start_station_page must succeed before either is
 * called, and the feed's deleter stops the server before freeing the rest.
 */
#include "cli/station/station_page_feed.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <map>
#include <vector>

#include "cli/port_run/run_outcome.h"
#include "cli/results/host_name.h"
#include "cli/station/machine_addresses.h"
#include "image_files/image_format.h"
#include "station_page/page_server_library.h"
#include "station_page/published_status.h"
#include "station_page/serve_address.h"

namespace {

// The page shows this many of the last boards, and the chart a day of quarters.
constexpr size_t RECENT_BOARDS = 20;
// 96 quarters of 15 minutes make 24 hours; beyond that the oldest quarters are dropped.
constexpr size_t QUARTER_HOURS = 96;

std::string utc_text(std::time_t when) {
    std::tm parts{};
    // gmtime_r gives UTC, which is why the text ends in Z.
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Waiting and ended slots share the waiting colour, and a paused slot shows as failed.
SlotColour colour_of(SlotState state) {
    switch (state) {
    case SlotState::UPDATING:
        return SlotColour::UPDATING;
    case SlotState::LEAVING_DONE:
        return SlotColour::COMPLETED;
    case SlotState::NO_PORT:
        return SlotColour::NO_PORT;
    case SlotState::LEAVING_FAILED:
    case SlotState::PAUSED:
        return SlotColour::FAILED;
    case SlotState::WAITING:
    case SlotState::ENDED:
        break;
    }
    return SlotColour::WAITING;
}

std::string page_url(const std::string& host, int port) {
    const bool bracketed = host.find(':') != std::string::npos;
    return "http://" + (bracketed ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

bool loopback_host(const std::string& host) {
    // The prefix test at position 0 makes any 127.x.x.x address count as loopback.
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Where a person opens the page. 0.0.0.0 and :: are no address to open: the
// machine's name and its addresses are.
std::string page_whereabouts(const ServeAddress& serve, int port) {
    // A loopback host is shown alone and without the network warning.
    if (loopback_host(serve.host)) return page_url(serve.host, port);
    std::vector<std::string> hosts;
    if (serve.host == "0.0.0.0" || serve.host == "::") {
        hosts.push_back(host_name());
        for (const std::string& address : machine_addresses(AddressFamily::IPV4)) hosts.push_back(address);
        if (serve.host == "::") {
            for (const std::string& address : machine_addresses(AddressFamily::IPV6)) hosts.push_back(address);
        }
    } else {
        hosts.push_back(serve.host);
    }
    std::string text;
    for (const std::string& host : hosts) text += (text.empty() ? "" : " or ") + page_url(host, port);
    return text + " (reachable from the network: read-only, and without a password)";
}

}  // namespace

struct StationPageFeed {
    PublishedStatus status;
    std::shared_ptr<PageServer> server;
    StationSnapshot snapshot;  // the image and station name stay; the rest is filled at each tick
    std::deque<BoardOutcome> recent;            // newest first
    std::map<std::time_t, QuarterHour> quarters;  // by the quarter's start
    std::map<std::string, std::string> last_message;  // by slot
};

void StationPageFeedEnd::operator()(StationPageFeed* feed) const {
    if (feed == nullptr) return;
    feed->server.reset();  // stops serving and closes the status before it goes
    delete feed;
}

StationPage start_station_page(const std::string& address, const FlashImage& image, std::string& where,
                               std::string& error) {
    const std::optional<ServeAddress> serve = parse_serve_address(address);
    if (!serve) {
        error = "--serve wants [HOST:]PORT, not '" + address + "'";
        return nullptr;
    }
    // Every failure after this returns null, and the unique pointer's deleter tears down whatever
    // was started.
    StationPage feed(new StationPageFeed);
    feed->snapshot.station = host_name();
    feed->snapshot.image = ImageView{image.name, format_word(image.format), image.crc};
    PageServerSettings settings;
    settings.address = *serve;
    const PageServerOperations* server = load_page_server(error);
    if (server == nullptr) return nullptr;
    feed->server = server->start(feed->status, settings, error);
    if (!feed->server) return nullptr;
    where = page_whereabouts(*serve, server->port(*feed->server));
    return feed;
}

void page_board_ended(StationPageFeed& feed, const RunResult& result) {
    const std::time_t now = std::time(nullptr);
    const bool completed = result.outcome == RunOutcome::COMPLETED;
    feed.recent.push_front(
        BoardOutcome{result.port, result_word(result.outcome), completed, result.tries, result.seconds, utc_text(now),
                     result.message});
    // The deque is trimmed from the back, dropping boards older than the last 20.
    if (feed.recent.size() > RECENT_BOARDS) feed.recent.pop_back();
    // Rounds down to a 900-second boundary: a board at 10:07:30 falls in the quarter that starts
    // at 10:00:00.
    const std::time_t start = now - now % (15 * 60);
    QuarterHour& quarter = feed.quarters[start];
    quarter.start = utc_text(start);
    ++quarter.boards;
    // An interrupted board counts among the quarter's boards but not among its failures.
    if (!completed && result.outcome != RunOutcome::INTERRUPTED) ++quarter.failed;
    while (feed.quarters.size() > QUARTER_HOURS) feed.quarters.erase(feed.quarters.begin());
    feed.last_message[result.port] = result.message;
}

void publish_station(StationPageFeed& feed, const std::vector<SlotView>& slots, int64_t now_us) {
    StationSnapshot& snapshot = feed.snapshot;
    snapshot.slots.clear();
    for (const SlotView& slot : slots) {
        SlotTile tile;
        tile.name = slot.port;
        tile.adapter = slot.adapter;
        tile.state = state_text(slot);
        tile.colour = colour_of(slot.state);
        if (slot.state == SlotState::UPDATING) {
            // Progress is a fraction of the image: offset 1024 of 4096 gives 0.25. A zero size
            // leaves it at its default.
            if (slot.image_size > 0) tile.progress = static_cast<double>(slot.offset) / slot.image_size;
            tile.seconds = static_cast<double>(now_us - slot.board_started_us) / 1e6;
        }
        tile.boards_done = slot.completed;
        tile.boards_failed = slot.failed;
        // operator[] inserts an empty message for a slot with no finished board yet.
        tile.message = feed.last_message[slot.port];
        snapshot.slots.push_back(tile);
    }
    const BoardCounts counts = board_counts(slots);
    snapshot.totals = StationTotals{judged_boards(counts), counts.completed, counts.failed, mean_seconds(counts)};
    snapshot.recent_boards.assign(feed.recent.begin(), feed.recent.end());
    snapshot.quarter_hours.clear();
    for (const auto& entry : feed.quarters) snapshot.quarter_hours.push_back(entry.second);
    publish_status(feed.status, snapshot);
}
