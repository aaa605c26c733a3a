/*
 * Checks how a port run ends and what it then says. RunWatch is fed scripted ticks, each setting
 * an UpdateJob's state, offset and refusal flag and whether the line is gone, and it must end the
 * run with the expected RunOutcome only at the last tick. describe_outcome gets a hand-built job,
 * a RunContext for com4 and a GatheringWaiting of replies, and must give exact messages.
 * exit_status_of and result_word must map each outcome to the status and word that scripts rely
 * on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/port_run/run_report.h"
#include "cli/port_run/run_watch.h"
#include "line_waiting/gathering_waiting.h"
#include "protocol/device_facts.h"

namespace {

// An infinite limit is never reached: the no_limits_wait_for_ever case ticks at a million seconds
// and more and the run goes on.
constexpr double NONE = INFINITY;
constexpr int64_t SECOND_US = 1000000;
// The watch starts 5 s into the microsecond clock rather than at zero, so every limit must be
// measured from the start given to RunWatch, not from clock zero.
constexpr int64_t STARTED_US = 5 * SECOND_US;

// The job as a tick left it, and when.
struct Tick {
    // Turned into the absolute time in watched as STARTED_US plus llround(at_s * SECOND_US); for
    // example, 1.99 becomes 6990000.
    double at_s;  // since the run began
    JobState state;
    int32_t offset;
    bool line_gone;
    bool refused_for_good;
};

// One scripted run: the limits to watch with, the ticks in order, and the outcome the last tick
// must return.
struct WatchCase {
    const char* name;
    RunLimits limits;
    std::vector<Tick> ticks;
    std::optional<RunOutcome> end;  // after the last tick; every earlier one leaves the run going
};

// Feeds every tick to one RunWatch and returns what the last after_tick returned, since end is
// overwritten on each pass. If an earlier tick already returned an outcome, early names that tick
// so the test can fail on it.
std::optional<RunOutcome> watched(const WatchCase& c, std::string& early) {
    RunWatch watch(c.limits, STARTED_US);
    UpdateJob job{};
    // Four blocks' worth of image, matching the offsets 1024 to 4096 that the cases step through.
    job.image_size = 4 * BLOCK_SIZE;
    std::optional<RunOutcome> end;
    for (size_t i = 0; i < c.ticks.size(); ++i) {
        const Tick& tick = c.ticks[i];
        job.state = tick.state;
        job.offset = tick.offset;
        job.refused_for_good = tick.refused_for_good;
        end = watch.after_tick(job, tick.line_gone, STARTED_US + std::llround(tick.at_s * SECOND_US));
        // The last tick may end the run; only an earlier one ending it is recorded as early.
        if (end && i + 1 < c.ticks.size()) {
            early = "ended at tick " + std::to_string(i);
        }
    }
    return end;
}

TEST(RunWatch, EndsEachWayAtItsLimit) {
    // Taken from the cases: a 2 s link limit (still Linking at 2.0 gives NO_LINK), a 1 s stall
    // limit (Programming since 1.5 with no new offset stalls at 2.5, not at 2.49), and 10 s in
    // total (steady blocks every 0.9 s still give TIMED_OUT at 10.0). In
    // each_block_resets_the_stall_clock the switch to Resetting at 4.1 restarts the clock, so the
    // stall comes at 5.1. A Completed or Failed state decides the outcome even past the total
    // limit or with the line gone, and refused_for_good wins over the line being gone.
    const RunLimits limits{2, 1, 10};
    const WatchCase cases[] = {
        {"no_answer_until_the_link_limit", limits,
         {{0.5, Contact, 0, false, false}, {1.99, Linking, 0, false, false}, {2.0, Linking, 0, false, false}},
         RunOutcome::NO_LINK},
        {"the_link_limit_is_not_a_stall_limit", limits, {{1.5, Linking, 0, false, false}}, std::nullopt},
        {"linked_then_silent", limits,
         {{1.5, Programming, 0, false, false}, {2.49, Programming, 0, false, false},
          {2.5, Programming, 0, false, false}},
         RunOutcome::STALLED},
        {"each_block_resets_the_stall_clock", limits,
         {{0.5, Programming, 0, false, false}, {1.4, Programming, 1024, false, false},
          {2.3, Programming, 2048, false, false}, {3.2, Verifying, 4096, false, false},
          {4.1, Resetting, 4096, false, false}, {5.09, Resetting, 4096, false, false},
          {5.1, Resetting, 4096, false, false}},
         RunOutcome::STALLED},
        {"steady_progress_meets_the_total_limit", limits,
         {{0.9, Programming, 0, false, false}, {1.8, Programming, 1024, false, false},
          {2.7, Programming, 2048, false, false}, {3.6, Programming, 3072, false, false},
          {4.5, Verifying, 4096, false, false}, {5.4, Programming, 1024, false, false},
          {6.3, Programming, 2048, false, false}, {7.2, Programming, 3072, false, false},
          {8.1, Verifying, 4096, false, false}, {9.0, Resetting, 4096, false, false},
          {9.9, Programming, 1024, false, false}, {10.0, Programming, 1024, false, false}},
         RunOutcome::TIMED_OUT},
        {"no_limits_wait_for_ever", {NONE, NONE, NONE},
         {{1e6, Linking, 0, false, false}, {2e6, Programming, 0, false, false}, {3e6, Programming, 0, false, false}},
         std::nullopt},
        {"line_gone_ends_at_once", limits, {{0.1, Programming, 1024, true, false}}, RunOutcome::WENT_AWAY},
        {"refused_for_good_before_the_line_gone", limits, {{0.1, Verifying, 4096, true, true}}, RunOutcome::REFUSED},
        {"reset_answered", limits, {{0.1, Resetting, 4096, false, false}, {20, Completed, 4096, false, false}},
         RunOutcome::COMPLETED},
        {"completed_with_the_line_gone", limits, {{0.1, Completed, 4096, true, false}}, RunOutcome::COMPLETED},
        {"another_crc", limits, {{0.1, Failed, 4096, false, false}}, RunOutcome::CRC_FAILED},
    };
    // early starts empty for each case, so a stray early end shows under that case's name.
    for (const WatchCase& c : cases) {
        std::string early;
        EXPECT_EQ(watched(c, early), c.end) << c.name;
        EXPECT_EQ(early, "") << c.name;
    }
}

TEST(RunWatch, CountsSecondsFromItsStart) {
    const RunWatch watch({NONE, NONE, NONE}, STARTED_US);
    // 2500000 µs after the start is 2.5 s.
    EXPECT_DOUBLE_EQ(watch.seconds_since_start(STARTED_US + 2500000), 2.5);
}

// A job as a run on com4 left it, set up by hand.
struct OutcomeCase {
    const char* name;
    RunOutcome end;
    JobState state;
    int32_t offset;
    // Together with offset, after_link and after_match choose the wording: CHECK_FIRST or
    // CHECK_ONLY with offset 0 reports what the device already held rather than bytes sent.
    AfterLink after_link;
    AfterMatch after_match;
    // Counted in the messages as no reply in time, refused and unreadable, in that order; {2, 1,
    // 0} reads as 3 requests sent again.
    Resends resends;
    std::string message;
};

// Builds the image (app.bin, CRC 0x1234) and a job whose frame holds 0xBE, 0xEF at VERIFY_CRC_AT,
// which the messages give as the device's CRC 0xbeef. Offsets are placed from flash_base, so
// offset 2048 reads as block 3 of 4 at 0x8004800.
std::string described(const OutcomeCase& c, const GatheringWaiting& replies) {
    FlashImage image{};
    image.name = "app.bin";
    image.crc = 0x1234;
    // The frame lives on this function's stack and job.frame points into it, so the job is only
    // used inside this call.
    uint8_t frame[FRAME_CAPACITY] = {};
    frame[VERIFY_CRC_AT] = 0xBE;
    frame[VERIFY_CRC_AT + 1] = 0xEF;
    UpdateJob job{};
    job.frame = frame;
    job.state = c.state;
    job.offset = c.offset;
    job.image_size = 4 * BLOCK_SIZE;
    job.flash_base = 0x08004000;
    job.plan.after_link = c.after_link;
    job.plan.after_match = c.after_match;
    job.resends = c.resends;
    // Port com4, limits {2, 1, 10} and 2.5 s elapsed, giving the "within 2 s", "within 10 s" and
    // "sent in 2.5 s" in the expected messages.
    const RunContext context{"com4", &image, {2, 1, 10}, 2.5, &replies};
    return describe_outcome(c.end, job, context);
}

TEST(DescribeRunOutcome, TellsWhatHappenedWhereAndWhatToCheck) {
    const Resends none{0, 0, 0};
    const AfterLink program = AfterLink::PROGRAM;
    const AfterMatch reset = AfterMatch::RESET;
    const OutcomeCase cases[] = {
        {"updated", RunOutcome::COMPLETED, Completed, 4096, program, reset, none,
         "updated the device on com4: 4096 bytes sent in 2.5 s, CRC 0x1234 verified, device reset"},
        {"updated_after_a_check", RunOutcome::COMPLETED, Completed, 4096, AfterLink::CHECK_FIRST, AfterMatch::STOP, none,
         "updated the device on com4, which held another image: 4096 bytes sent in 2.5 s, CRC 0x1234 verified, "
         "device left in its update mode"},
        {"held_already", RunOutcome::COMPLETED, Completed, 0, AfterLink::CHECK_FIRST, reset, none,
         "device on com4 holds app.bin (CRC 0x1234) already, nothing written; device reset"},
        {"verification_failed", RunOutcome::CRC_FAILED, Failed, 4096, program, reset, none,
         "verification failed: the device reports CRC 0xbeef, the image has 0x1234; run dfut-cli again"},
        {"holds_another_image", RunOutcome::CRC_FAILED, Failed, 0, AfterLink::CHECK_ONLY, reset, none,
         "device on com4 holds another image: it reports CRC 0xbeef, app.bin has 0x1234; nothing written"},
        {"no_link", RunOutcome::NO_LINK, Linking, 0, program, reset, none,
         "no answer from the device on com4 within 2 s; is it connected and powered up?"},
        {"stalled_at_a_block", RunOutcome::STALLED, Programming, 2048, program, reset, {2, 1, 0},
         "the device stopped answering at block 3 of 4 (0x8004800); check its cable and power, then run dfut-cli "
         "again; 3 requests sent again (2 no reply in time, 1 refused)"},
        {"timed_out_before_linking", RunOutcome::TIMED_OUT, Contact, 0, program, reset, none,
         "no completed update within 10 s; the run stood before the device answered"},
        {"went_away_at_the_check", RunOutcome::WENT_AWAY, Verifying, 4096, program, reset, {0, 0, 1},
         "the device went away at the CRC check, after all blocks; check the adapter and its cable, then run "
         "dfut-cli again; 1 request sent again (1 reply unreadable)"},
        {"stalled_at_the_reset", RunOutcome::STALLED, Resetting, 4096, program, reset, none,
         "the device stopped answering at the reset, after the CRC check; check its cable and power, then run "
         "dfut-cli again"},
        {"refused", RunOutcome::REFUSED, Verifying, 0, AfterLink::CHECK_FIRST, reset, {0, 2, 0},
         "the device refused the CRC check 3 times, with exception 04 (server device failure); check that it takes "
         "this update; 2 requests sent again (2 refused)"},
        // What an interruption left on the device, not what the run cost.
        {"interrupted_mid_image", RunOutcome::INTERRUPTED, Programming, 1024, program, reset, {1, 0, 0},
         "interrupted at block 2 of 4 (0x8004400); the device holds a partial image, run dfut-cli again"},
        {"interrupted_at_the_check", RunOutcome::INTERRUPTED, Verifying, 0, AfterLink::CHECK_ONLY, reset, none,
         "interrupted at the CRC check; nothing was written to the device"},
    };
    // One set of replies serves every case; refusal code 0x04 is what the refused message reports
    // as exception 04.
    GatheringWaiting replies{};
    start_gathering_waiting(replies);
    replies.refusal_code = 0x04;
    for (const OutcomeCase& c : cases) {
        EXPECT_EQ(described(c, replies), c.message) << c.name;
    }
}

// The same replies object is changed step by step, so each expectation sees every flag set so far.
TEST(DescribeRunOutcome, NamesWhatTheLineBroughtInsteadOfAnAnswer) {
    GatheringWaiting replies{};
    start_gathering_waiting(replies);
    // An echo alone turns the no-answer message into the echo explanation.
    replies.gathering.line_echoes = true;
    const OutcomeCase no_link{"", RunOutcome::NO_LINK, Linking, 0, AfterLink::PROGRAM, AfterMatch::RESET, {0, 0, 0}, ""};
    EXPECT_EQ(described(no_link, replies),
              "no answer from the device on com4 within 2 s: the line returns what is sent and nothing else answers "
              "(an RS-485 adapter with no device, or a loopback); is the device connected and powered up?");
    // Once something besides the echo was heard, the echo explanation drops and the plain message
    // returns.
    replies.gathering.heard_besides_echo = true;
    EXPECT_EQ(described(no_link, replies), "no answer from the device on com4 within 2 s; is it connected and powered up?");
    // A byte count not zero wins over both flags and the message reports the bytes that came.
    replies.gathering.bytes_heard = 7;
    EXPECT_EQ(described(no_link, replies),
              "no answer from the device on com4 within 2 s: 7 bytes came, none of them an answer (another device, "
              "speed or protocol on the line, or noise); is this the device's port?");
}

// The statuses and words that scripts rely on.
TEST(RunOutcomeStatus, IsTheDocumentedStatusAndWord) {
    // Several outcomes share status 3 and the word gave_up, so scripts cannot tell them apart by
    // status.
    const struct {
        RunOutcome end;
        int status;
        const char* word;
    } cases[] = {
        {RunOutcome::COMPLETED, 0, "completed"},  {RunOutcome::CRC_FAILED, 1, "crc_failed"},
        {RunOutcome::NOT_STARTED, 2, "not_started"}, {RunOutcome::NO_LINK, 3, "gave_up"},
        {RunOutcome::STALLED, 3, "gave_up"},      {RunOutcome::TIMED_OUT, 3, "gave_up"},
        {RunOutcome::WENT_AWAY, 3, "gave_up"},    {RunOutcome::REFUSED, 3, "gave_up"},
        {RunOutcome::INTERRUPTED, 130, "interrupted"},
    };
    for (const auto& c : cases) {
        // The second argument is the signal number; only INTERRUPTED uses it, as 128 plus the
        // signal: 2 gives 130.
        EXPECT_EQ(exit_status_of(c.end, 2), c.status) << c.word;
        EXPECT_STREQ(result_word(c.end), c.word);
    }
    // Signal 15 gives 143, so the status is derived from the signal and not fixed at 130.
    EXPECT_EQ(exit_status_of(RunOutcome::INTERRUPTED, 15), 143);
}

}  // namespace
