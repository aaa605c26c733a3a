// The campaign's plan read from the command line's words, and the verdict
// on a wave, without a database.

#include <gtest/gtest.h>

#include "campaigns/campaign_plan.h"
#include "campaigns/wave_verdict.h"

namespace {

struct WavesCase {
    const char* waves;
    size_t targets;
    std::vector<size_t> ends;  // empty: refused
    const char* error;
};

TEST(CampaignPlan, WavesAreCountsOrSharesReachedInOrderAndNoneIsEmpty) {
    const WavesCase cases[] = {
        {"", 12, {12}, ""},
        {"1,10%,100%", 128, {1, 13, 128}, ""},
        {"4,8,12", 12, {4, 8, 12}, ""},
        {"50%,100%", 3, {2, 3}, ""},
        {"1,20", 12, {1, 12}, ""},  // a count beyond the targets reaches them all
        {"1,1", 2, {}, "wave 2 (1) would be empty: it reaches 1 of the 2 targets, as wave 1 did"},
        {"1,10%,100%", 5, {}, "wave 2 (10%) would be empty: it reaches 1 of the 5 targets, as wave 1 did"},
        {"1,5", 12, {}, "the last wave reaches 5 of the 12 targets; end --waves with 100% to reach them all"},
        {"0,100%", 4, {}, "--waves wants counts or shares (\"1,10%,100%\"), not '0'"},
        {"1,,100%", 4, {}, "--waves wants counts or shares (\"1,10%,100%\"), not ''"},
        {"1.5,100%", 4, {}, "--waves wants counts or shares (\"1,10%,100%\"), not '1.5'"},
        {"150%", 4, {}, "--waves wants counts or shares (\"1,10%,100%\"), not '150%'"},
    };
    for (const WavesCase& c : cases) {
        SCOPED_TRACE(c.waves);
        std::vector<size_t> ends;
        std::string error;
        EXPECT_EQ(parse_waves(c.waves, c.targets, ends, error), !c.ends.empty());
        if (!c.ends.empty()) {
            EXPECT_EQ(ends, c.ends);
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST(CampaignPlan, TargetsAreHostAndPortOrANetworkLine) {
    std::string error;
    const auto line = parse_campaign_target("gw-07/com3", error);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->host, "gw-07");
    EXPECT_EQ(line->port, "com3");
    const auto url = parse_campaign_target("rfc2217://10.0.0.7:4001", error);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "");
    EXPECT_EQ(url->port, "rfc2217://10.0.0.7:4001");
    for (const char* refused : {"com3", "/com3", "gw-07/", "http://x/y", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(parse_campaign_target(refused, error));
        EXPECT_NE(error.find("is no target: HOST/PORT"), std::string::npos) << error;
    }
    CampaignPlan plan;
    plan.wave_ends = {1, 3, 4};
    EXPECT_EQ(wave_of(plan, 0), 1);
    EXPECT_EQ(wave_of(plan, 1), 2);
    EXPECT_EQ(wave_of(plan, 2), 2);
    EXPECT_EQ(wave_of(plan, 3), 3);
}

struct VerdictCase {
    CampaignStanding standing;
    WaveCounts counts;  // targets, waiting, running, completed, failed, already_current, unreachable
    Verdict verdict;
    const char* reason;
};

TEST(WaveVerdict, AWaveHaltsTheCampaignOnceItsFailuresPassTheThreshold) {
    const VerdictCase cases[] = {
        // Under way, within the threshold.
        {{1, 3, 0, 0}, {4, 2, 1, 1, 0, 0, 0}, Verdict::GO_ON, ""},
        // Ended: the next wave, or after the last, done; already current counts as done.
        {{1, 3, 0, 0}, {4, 0, 0, 3, 0, 1, 0}, Verdict::NEXT_WAVE, ""},
        {{3, 3, 0, 0}, {4, 0, 0, 4, 0, 0, 0}, Verdict::DONE, ""},
        // One failure with none allowed halts at once, the wave still under way.
        {{2, 3, 0, 0}, {20, 10, 4, 5, 1, 0, 0}, Verdict::HALT, "wave 2: 1 of 20 failed (5 %), above 0 %"},
        // Unreachable devices count as failed.
        {{2, 3, 5, 0}, {20, 0, 0, 17, 2, 0, 1}, Verdict::HALT, "wave 2: 3 of 20 failed (15 %), above 5 %"},
        // Exactly at the threshold goes on.
        {{2, 3, 5, 0}, {20, 0, 0, 19, 1, 0, 0}, Verdict::NEXT_WAVE, ""},
        {{1, 2, 12.5, 0}, {8, 0, 0, 6, 2, 0, 0}, Verdict::HALT, "wave 1: 2 of 8 failed (25 %), above 12.5 %"},
        // Failures an operator resumed past are not counted again.
        {{1, 2, 0, 1}, {2, 0, 0, 1, 1, 0, 0}, Verdict::NEXT_WAVE, ""},
        {{1, 2, 0, 1}, {4, 0, 0, 2, 2, 0, 0}, Verdict::HALT, "wave 1: 2 of 4 failed (50 %), above 0 % (1 resumed past)"},
    };
    for (const VerdictCase& c : cases) {
        std::string reason;
        EXPECT_EQ(judge_wave(c.standing, c.counts, reason), c.verdict) << c.reason;
        EXPECT_EQ(reason, c.reason);
    }
}

}  // namespace
