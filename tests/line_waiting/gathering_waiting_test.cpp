// dfut-cli's gathering waiting under the state machine, on a scripted port and
// the test clock: each read hands out the next piece the line brings and takes
// 10 ms, so that the request's limit passes after a known number of ticks.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "job/state_machine.h"
#include "job/update_run.h"
#include "line_waiting/gathering_waiting.h"
#include "platform/linux/system/test_hooks.h"
#include "protocol/crc16_modbus.h"
#include "protocol/frames.h"
#include "protocol/serial_link.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char PORT_NAME[] = "scripted";
constexpr uint32_t REPLY_LIMIT_MS = 50;

// What the line brings, read by read, and what went out on it.
struct Line {
    std::deque<Bytes> reads;
    std::vector<Bytes> writes;
};
Line line;
int64_t now_us;
int64_t read_us;  // how long each read takes

int64_t test_clock() { return now_us; }
void test_sleep(uint32_t ms) { now_us += int64_t{ms} * 1000; }

uint32_t read_piece(void*, uint8_t* buffer, uint32_t capacity) {
    now_us += read_us;
    if (line.reads.empty()) return 0;
    const Bytes piece = line.reads.front();
    line.reads.pop_front();
    const uint32_t count = piece.size() < capacity ? static_cast<uint32_t>(piece.size()) : capacity;
    std::memcpy(buffer, piece.data(), count);
    return count;
}

void take_write(void*, const uint8_t* data, uint32_t count) { line.writes.emplace_back(data, data + count); }

Bytes sealed(Bytes frame) {
    const uint16_t crc = crc16_modbus(frame.data(), static_cast<int32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

Bytes probe() {
    Bytes frame(13);
    encode_query_frame(frame.data(), UNIT_ADDRESS, FLASH_BASE, PROBE_LENGTH);
    return frame;
}

const Bytes PROBE_ANSWER = sealed({UNIT_ADDRESS, FUNCTION_CODE, SUBCODE_QUERY, 0xFF, 0xFF, 0xFF, 0xFF});
const Bytes FIRST_BLOCK_ACK = sealed({UNIT_ADDRESS, FUNCTION_CODE, SUBCODE_PROGRAM_BLOCK,
                                      static_cast<uint8_t>(FLASH_BASE >> 24), static_cast<uint8_t>(FLASH_BASE >> 16),
                                      static_cast<uint8_t>(FLASH_BASE >> 8), static_cast<uint8_t>(FLASH_BASE), 0x04,
                                      0x00});
// The device's answer to the CRC check: the CRC of `image`, high byte first.
Bytes crc_answer(const Bytes& image) {
    const uint16_t crc = crc16_modbus(image.data(), static_cast<int32_t>(image.size()));
    return sealed({UNIT_ADDRESS, FUNCTION_CODE, SUBCODE_QUERY, 0x08, 0x00, 0x40, 0x00, 0x00, 0x00, 0x10, 0x00,
                   static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
}

const Bytes IMAGE(4096, 0x3C);
const Bytes REFUSAL = sealed({UNIT_ADDRESS, FUNCTION_CODE | EXCEPTION_FLAG, 0x06});
const Bytes NOISE = {0x55, 0x13, 0x77};

Bytes first_part(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }
Bytes rest(const Bytes& bytes, size_t from) { return Bytes(bytes.begin() + from, bytes.end()); }

// A job at the first block, or still linking, and what the line brings it.
struct WaitingCase {
    const char* what;
    JobState from;             // Linking: from the first probe; else from the state's first request
    std::vector<Bytes> reads;  // one piece a read, then silence
    int ticks;
    JobState state;            // where the job stands after them
    int32_t offset;
    int sends;                 // requests written, the first included
    Resends resends;
    SendReason last_send;
    bool refused_for_good;
};

void PrintTo(const WaitingCase& c, std::ostream* out) { *out << c.what; }

class GatheringWaitingRun : public testing::TestWithParam<WaitingCase> {
protected:
    void SetUp() override {
        line = Line{};
        now_us = 1000000;
        read_us = 10000;
        dfut_platform::set_clock(test_clock, test_sleep);
        const dfut_platform::PortScript script{read_piece, take_write, nullptr, nullptr};
        dfut_platform::set_port_script(PORT_NAME, &script);
        init_update_job(job);
        image = IMAGE;
        job.image = image.data();
        job.image_size = static_cast<int32_t>(image.size());
        job.flash_base = FLASH_BASE;
        start_gathering_waiting(waiting);
        job.waiting = &waiting.waiting;
        ASSERT_EQ(start_update_run(job, PORT_NAME), RunStart::STARTED);
    }

    void TearDown() override {
        close_run_port(job);
        delete[] job.frame;
        dfut_platform::set_port_script(nullptr, nullptr);
        dfut_platform::set_clock(nullptr, nullptr);
    }

    // Ticks the job from Start into `state`, its first request sent.
    void enter(JobState state, uint32_t limit_ms = REPLY_LIMIT_MS) {
        enter_state(job, Contact);
        if (state == Linking) {
            enter_state(job, Linking);
        } else {
            job.reply_timeout = limit_ms;
            enter_state(job, state);
        }
    }

    // The ticks with their trace captured.
    std::string run_ticks(int ticks) {
        testing::internal::CaptureStdout();
        for (int i = 0; i < ticks; ++i) job_tick(job);
        return testing::internal::GetCapturedStdout();
    }

    Bytes image;
    UpdateJob job{};
    GatheringWaiting waiting{};
};

TEST_P(GatheringWaitingRun, TakesWhatTheLineBringsAndCountsEachResendByWhy) {
    const WaitingCase& c = GetParam();
    enter(c.from);
    line.reads.assign(c.reads.begin(), c.reads.end());
    run_ticks(c.ticks);

    EXPECT_EQ(job.state, c.state);
    EXPECT_EQ(job.offset, c.offset);
    EXPECT_EQ(line.writes.size(), static_cast<size_t>(c.sends));
    EXPECT_EQ(job.resends.no_reply, c.resends.no_reply);
    EXPECT_EQ(job.resends.refused, c.resends.refused);
    EXPECT_EQ(job.resends.unreadable, c.resends.unreadable);
    EXPECT_EQ(job.send_reason, c.last_send);
    EXPECT_EQ(job.refused_for_good, c.refused_for_good);
}

// With a 50 ms limit and 10 ms a read, the seventh tick of silence resends.
// Refusals answer the CRC check: a short request, so that the same refusal
// again 10 ms later is no copy of the last one.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatheringWaitingRun,
    testing::Values(
        WaitingCase{"ack_in_pieces_across_reads", Programming,
                    {first_part(FIRST_BLOCK_ACK, 2), first_part(rest(FIRST_BLOCK_ACK, 2), 3), rest(FIRST_BLOCK_ACK, 5)},
                    3, Programming, 1024, 2, Resends{}, SendReason::FIRST, false},
        WaitingCase{"ack_behind_noise", Programming, {NOISE, FIRST_BLOCK_ACK}, 2, Programming, 1024, 2, Resends{},
                    SendReason::FIRST, false},
        WaitingCase{"probe_echo_then_answer", Linking, {probe(), PROBE_ANSWER}, 2, Programming, 0, 2, Resends{},
                    SendReason::FIRST, false},
        WaitingCase{"silence_is_no_reply", Programming, {}, 8, Programming, 0, 2, Resends{1, 0, 0},
                    SendReason::NO_REPLY, false},
        WaitingCase{"noise_then_silence_is_unreadable", Programming, {NOISE}, 8, Programming, 0, 2, Resends{0, 0, 1},
                    SendReason::UNREADABLE, false},
        WaitingCase{"half_an_ack_is_unreadable", Programming, {first_part(FIRST_BLOCK_ACK, 6)}, 8, Programming, 0, 2,
                    Resends{0, 0, 1}, SendReason::UNREADABLE, false},
        WaitingCase{"refused_twice_then_taken", Verifying, {REFUSAL, REFUSAL, crc_answer(IMAGE)}, 3, Resetting, 0, 4,
                    Resends{0, 2, 0}, SendReason::FIRST, false},
        WaitingCase{"refused_for_good_at_the_third", Verifying, {REFUSAL, REFUSAL, REFUSAL, crc_answer(IMAGE)}, 6,
                    Verifying, 0, 3, Resends{0, 2, 0}, SendReason::REFUSED, true},
        WaitingCase{"probe_refusals_end_the_run_uncounted", Linking, {REFUSAL, REFUSAL, REFUSAL}, 3, Linking, 0, 3,
                    Resends{}, SendReason::REFUSED, true},
        WaitingCase{"a_refusal_then_silence", Verifying, {REFUSAL}, 9, Verifying, 0, 3,
                    Resends{1, 1, 0}, SendReason::NO_REPLY, false}),
    [](const testing::TestParamInfo<WaitingCase>& info) { return std::string(info.param.what); });

TEST_F(GatheringWaitingRun, ARefusalNamesItsExceptionAndTheTraceShowsEachResend) {
    // A block's refusal and the next one as far apart as the block's wire
    // time needs, within a long limit.
    read_us = 120000;
    enter(Programming, 1000);
    line.reads.assign({REFUSAL, REFUSAL, REFUSAL});
    const std::string trace = run_ticks(3);
    EXPECT_EQ(waiting.refusal_code, 0x06);
    // Two resends said, the third refusal ends the run without one.
    EXPECT_EQ(trace, "REFUSED\nPROG ADDR 0x8004000, LEN 0x400, FROM 0... - SENT - "
                     "REFUSED\nPROG ADDR 0x8004000, LEN 0x400, FROM 0... - SENT - ");
}

TEST_F(GatheringWaitingRun, TheLinkingDumpShowsWhatAProbeHeardOnce) {
    enter(Linking);
    line.reads.assign({first_part(probe(), 7), rest(probe(), 7), first_part(PROBE_ANSWER, 4), rest(PROBE_ANSWER, 4)});
    const std::string trace = run_ticks(4);

    std::string expected = "RX:";
    for (const Bytes& part : {probe(), PROBE_ANSWER}) {
        for (const uint8_t byte : part) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", byte);
            expected += hex;
        }
    }
    expected += "\nREMOTE DEVICE LINK ESTABLISHED\n";
    EXPECT_EQ(trace.substr(0, expected.size()), expected);
    EXPECT_EQ(trace.find("RX:", 1), std::string::npos) << trace;
    EXPECT_FALSE(line_only_echoes(waiting));
}

TEST_F(GatheringWaitingRun, ALineThatOnlyEchoesIsToldApart) {
    enter(Linking);
    line.reads.assign({probe()});
    run_ticks(3);
    EXPECT_TRUE(line_only_echoes(waiting));
    EXPECT_EQ(job.state, Linking);
}

}  // namespace
