// The campaigns' job queue alone, in PostgreSQL on a server of its own
// (made and started as the records' tests make theirs): a campaign of JOBS
// network line targets in one wave, planned in one transaction, then
// CLAIMERS connections that each claim a job and end it, one at a time (completed, no board
// row), as workers' lines do, until none is left. Prints the plan's time,
// the claims a second (a claim and an end each), the slowest claim, and
// what that means for a fleet of 100,000 devices.
//
//   campaign_queue [JOBS [CLAIMERS]]     (default 10000 jobs, 64 claimers)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "campaigns/campaign_queue.h"
#include "tests/records/postgres_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool never() { return false; }

// A 4-block image: the plan stores it once, the claimers never fetch it.
FlashImage bench_image() {
    FlashImage image{};
    image.name = "bench.bin";
    image.format = ImageFormat::BIN;
    image.flash_base = 0x08004000;
    image.data_start = image.flash_base;
    image.blocks.assign(4096, 0x5a);
    image.data_end = image.flash_base + 4096;
    image.data_bytes = 4096;
    image.crc = 0;
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int claimers = argc > 2 ? std::atoi(argv[2]) : 64;
    if (jobs <= 0 || claimers <= 0) {
        std::fprintf(stderr, "usage: campaign_queue [JOBS [CLAIMERS]]\n");
        return 2;
    }
    PostgresServer server;
    std::printf("PostgreSQL server made (initdb) and started in %.2f s\n", server.setup_seconds());
    std::string error;
    PostgresConnection* planner = open_campaign_database(server.url(), never, error);
    if (planner == nullptr) {
        std::fprintf(stderr, "campaign_queue: %s\n", error.c_str());
        return 1;
    }
    CampaignPlan plan;
    plan.name = "bench";
    for (int i = 0; i < jobs; ++i) {
        const std::string url = "tcp://10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                                std::to_string(i % 250) + ":4001";
        plan.targets.push_back(*parse_campaign_target(url, error));
    }
    plan.wave_ends = {static_cast<size_t>(jobs)};
    const Clock::time_point planning = Clock::now();
    if (!plan_campaign(*planner, plan, bench_image(), error)) {
        std::fprintf(stderr, "campaign_queue: %s\n", error.c_str());
        return 1;
    }
    std::printf("planned %d jobs in %.2f s\n", jobs, seconds_since(planning));
    close_postgres_connection(planner);

    std::atomic<long> claimed{0};
    std::atomic<bool> failed{false};
    std::mutex slowest_lock;
    double slowest_claim = 0;
    double slowest_end = 0;
    std::vector<std::thread> threads;
    std::vector<PostgresConnection*> connections;
    for (int i = 0; i < claimers; ++i) {
        connections.push_back(open_campaign_database(server.url(), never, error));
        if (connections.back() == nullptr) {
            std::fprintf(stderr, "campaign_queue: claimer %d: %s\n", i, error.c_str());
            return 1;
        }
    }
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < claimers; ++i) {
        threads.emplace_back([&, i] {
            PostgresConnection& connection = *connections[static_cast<size_t>(i)];
            const std::string host = "claimer-" + std::to_string(i);
            double own_slowest_claim = 0;
            double own_slowest_end = 0;
            for (;;) {
                std::vector<ClaimedJob> claimed_now;
                std::string reason;
                const Clock::time_point claiming = Clock::now();
                if (!claim_jobs(connection, host, {}, 1, claimed_now, reason)) {
                    std::fprintf(stderr, "campaign_queue: claim: %s\n", reason.c_str());
                    failed = true;
                    break;
                }
                own_slowest_claim = std::max(own_slowest_claim, seconds_since(claiming));
                if (claimed_now.empty()) break;
                const ClaimedJob& job = claimed_now[0];
                const Clock::time_point ending = Clock::now();
                if (finish_jobs(connection, host,
                                {JobEnd{job.id, job.claim, job.campaign, CampaignJobState::COMPLETED, "", std::nullopt}},
                                reason) != WriteOutcome::WRITTEN) {
                    std::fprintf(stderr, "campaign_queue: end: %s\n", reason.c_str());
                    failed = true;
                    break;
                }
                own_slowest_end = std::max(own_slowest_end, seconds_since(ending));
                ++claimed;
            }
            const std::lock_guard<std::mutex> hold(slowest_lock);
            slowest_claim = std::max(slowest_claim, own_slowest_claim);
            slowest_end = std::max(slowest_end, own_slowest_end);
        });
    }
    for (std::thread& thread : threads) thread.join();
    const double took = seconds_since(start);
    for (PostgresConnection* connection : connections) close_postgres_connection(connection);
    const double per_second = static_cast<double>(claimed.load()) / took;
    std::printf("%ld jobs claimed and ended by %d claimers in %.2f s: %.0f a second; slowest claim %.1f ms, "
                "slowest end %.1f ms\n",
                claimed.load(), claimers, took, per_second, slowest_claim * 1000, slowest_end * 1000);
    std::printf("campaign state: %s", server.query("SELECT state FROM campaigns").c_str());
    // A 102-block image takes 10.44 s a board at the line's floor.
    std::printf("on paper, 100,000 devices: %.0f s of queue time at this rate; the queue keeps %.0f lines busy at "
                "10.44 s a board\n",
                100000 / per_second, per_second * 10.44);
    return failed || claimed.load() != jobs ? 1 : 0;
}
