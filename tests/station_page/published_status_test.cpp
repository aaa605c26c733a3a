/*
 * Tests the shared published status: a publish counts as new only when its snapshot differs from
 * the last one, each new snapshot raises the sequence by one and shows in the JSON reading, and a
 * waiter returns with the current reading when its time runs out, when a later publish comes, or
 * when the status is closed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "station_page/published_status.h"

namespace {

// One slot whose only varying field is progress, so two calls with the same progress give equal
// snapshots.
StationSnapshot one_slot(double progress) {
    StationSnapshot snapshot;
    SlotTile slot;
    slot.name = "com1";
    slot.progress = progress;
    snapshot.slots = {slot};
    return snapshot;
}

TEST(PublishedStatus, OnlyAChangeCountsAsNew) {
    PublishedStatus status;
    EXPECT_TRUE(publish_status(status, one_slot(0.1)));
    EXPECT_FALSE(publish_status(status, one_slot(0.1)));
    EXPECT_EQ(latest_status(status).sequence, 1u);
    EXPECT_TRUE(publish_status(status, one_slot(0.2)));
    StatusReading reading = latest_status(status);
    EXPECT_EQ(reading.sequence, 2u);
    EXPECT_NE(reading.json.find("\"sequence\":2"), std::string::npos) << reading.json;
    EXPECT_NE(reading.json.find("\"progress\":0.2"), std::string::npos) << reading.json;
}

TEST(PublishedStatus, AWaitingPageWakesOnAChangeAndOnClosing) {
    PublishedStatus status;
    publish_status(status, one_slot(0.1));

    // Nothing is published meanwhile, so the wait runs out its 20 ms and gives back sequence 1,
    // not closed.
    StatusReading quiet = wait_for_status_after(status, 1, std::chrono::milliseconds(20));
    EXPECT_EQ(quiet.sequence, 1u);
    EXPECT_FALSE(quiet.closed);

    std::thread station([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        publish_status(status, one_slot(0.3));
    });
    auto start = std::chrono::steady_clock::now();
    // The 20 s limit is far above the 50 ms delay; the 5 s check below shows that the publish
    // ended the wait, not the limit.
    StatusReading changed = wait_for_status_after(status, 1, std::chrono::seconds(20));
    station.join();
    EXPECT_EQ(changed.sequence, 2u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    std::thread stopping([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        close_status(status);
    });
    // Nothing more is published after sequence 2, so only close_status can end this wait early.
    StatusReading closed = wait_for_status_after(status, 2, std::chrono::seconds(20));
    stopping.join();
    EXPECT_TRUE(closed.closed);
}

}  // namespace
