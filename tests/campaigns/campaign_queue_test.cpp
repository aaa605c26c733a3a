// The queue's ends written twice or late, on a PostgreSQL server of the
// test's own: a worker cut off past its lease, and an end whose commit
// went unanswered and is written again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaigns/campaign_queue.h"
#include "tests/records/postgres_server.h"

namespace {

bool never() { return false; }

class Queue : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        connection = open_campaign_database(server.url(), never, error);
        ASSERT_NE(connection, nullptr) << error;
        FlashImage image{};
        image.name = "app.bin";
        image.format = ImageFormat::BIN;
        image.flash_base = 0x08004000;
        image.blocks.assign(1024, 0x11);
        CampaignPlan plan;
        plan.name = "q";
        plan.targets.push_back(*parse_campaign_target("tcp://10.0.0.1:4001", error));
        plan.wave_ends = {1};
        ASSERT_TRUE(plan_campaign(*connection, plan, image, error)) << error;
    }
    void TearDown() override { close_postgres_connection(connection); }

    ClaimedJob claim(const std::string& host) {
        std::vector<ClaimedJob> jobs;
        std::string error;
        EXPECT_TRUE(claim_jobs(*connection, host, {}, 4, jobs, error)) << error;
        EXPECT_EQ(jobs.size(), 1u);
        return jobs.empty() ? ClaimedJob{} : jobs[0];
    }

    void finish(const std::string& host, const ClaimedJob& job, std::optional<CampaignJobState> state,
                const std::string& result) {
        BoardRow row;
        row.station = host;
        row.slot = job.port;
        row.result = result;
        row.started_at = "2026-12-13T08:30:00Z";
        std::string error;
        EXPECT_EQ(finish_jobs(*connection, host, {JobEnd{job.id, job.claim, job.campaign, state, result, row}}, error),
                  WriteOutcome::WRITTEN)
            << error;
    }

    PostgresServer server;
    PostgresConnection* connection = nullptr;
};

// A's lease passes while it is cut off; B claims the job again. A's late
// end adds its row but leaves the job to B's claim, whose end ends it; A's
// end written once more changes nothing.
TEST_F(Queue, AnEndPastItsLeaseLeavesTheJobToTheClaimThatTookIt) {
    const ClaimedJob first = claim("a");
    EXPECT_EQ(first.claim, 1);
    server.query("UPDATE campaign_jobs SET lease_until = now() - interval '1 second'");
    const ClaimedJob second = claim("b");
    EXPECT_EQ(second.claim, 2);
    finish("a", first, CampaignJobState::COMPLETED, "completed");
    EXPECT_EQ(server.query("SELECT state, worker FROM campaign_jobs"), "running|b\n");
    finish("b", second, CampaignJobState::FAILED, "crc_failed");
    finish("a", first, CampaignJobState::COMPLETED, "completed");
    finish("b", second, CampaignJobState::FAILED, "crc_failed");
    EXPECT_EQ(server.query("SELECT j.state, r.station FROM campaign_jobs j JOIN board_runs r ON r.id = j.board_run"),
              "failed|b\n");
    EXPECT_EQ(server.query("SELECT claim, board_run IS NOT NULL FROM campaign_job_ends ORDER BY claim"),
              "1|t\n2|t\n");
    EXPECT_EQ(server.query("SELECT station, result FROM board_runs ORDER BY id"), "a|completed\nb|crc_failed\n");
    EXPECT_EQ(server.query("SELECT state, halted_because FROM campaigns"),
              "halted|wave 1: 1 of 1 failed (100 %), above 0 %\n");
}

// An interrupted board's end puts its job back once, however often it is
// written; the job's next claim ends it.
TEST_F(Queue, AnInterruptedEndWrittenAgainPutsTheJobBackOnce) {
    const ClaimedJob first = claim("a");
    finish("a", first, std::nullopt, "interrupted");
    finish("a", first, std::nullopt, "interrupted");
    EXPECT_EQ(server.query("SELECT state, worker IS NULL, claims FROM campaign_jobs"), "waiting|t|1\n");
    const ClaimedJob second = claim("a");
    finish("a", second, CampaignJobState::COMPLETED, "completed");
    EXPECT_EQ(server.query("SELECT result FROM board_runs ORDER BY id"), "interrupted\ncompleted\n");
    EXPECT_EQ(server.query("SELECT state FROM campaigns"), "done\n");
}

}  // namespace
