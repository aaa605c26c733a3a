/*
 * On Windows the station page never starts: start_station_page returns a null page with the reason
 * in error, and the feed calls do nothing.
 */
#include "cli/station/station_page_feed.h"

struct StationPageFeed {};

void StationPageFeedEnd::operator()(StationPageFeed* feed) const {
    delete feed;
}

StationPage start_station_page(const std::string&, const FlashImage&, std::string&, std::string& error) {
    error = "this Windows build has no HTTP server for the station's page (it is built for Linux only); "
            "--json gives each board's result as a line";
    return nullptr;
}

void page_board_ended(StationPageFeed&, const RunResult&) {}

void publish_station(StationPageFeed&, const std::vector<SlotView>&, int64_t) {}
