#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/port_run/run_result.h"
#include "cli/station/station_view.h"
#include "image_files/flash_image.h"

// --serve: the station's live page. The feed serves the page and hands it a
// snapshot of the station at every drawing tick; it keeps what the page shows
// beyond the slots (the last boards, boards per quarter hour), bounded.
struct StationPageFeed;

struct StationPageFeedEnd {
    void operator()(StationPageFeed* feed) const;
};
using StationPage = std::unique_ptr<StationPageFeed, StationPageFeedEnd>;

// Listens at `address` ([HOST:]PORT); null and the reason when it cannot (the
// address taken, a host that does not resolve, a server module that cannot be
// loaded).
// `where` says where the page can be opened, the port told once bound: its
// URL, or for an address of every interface (0.0.0.0, ::) the URLs of this
// machine's name and addresses, and for any address but loopback that the
// page can be read from the network.
StationPage start_station_page(const std::string& address, const FlashImage& image, std::string& where,
                               std::string& error);

// A board's end, for the page's last boards and its chart.
void page_board_ended(StationPageFeed& feed, const RunResult& result);

// Hands the pages the station as the slots stand at `now_us`.
void publish_station(StationPageFeed& feed, const std::vector<SlotView>& slots, int64_t now_us);
