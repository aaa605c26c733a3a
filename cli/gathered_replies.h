#pragma once

#include <cstdint>
#include <vector>

#include "job/reply_waiting.h"
#include "protocol/reply_gatherer.h"

// The requests a run sent again, by why.
struct Resends {
    int no_reply = 0;    // its limit passed without an answer
    int refused = 0;     // the device answered with an exception reply
    int unreadable = 0;  // bytes came, but no frame that passes the check

    int total() const { return no_reply + refused + unreadable; }
};

// dfut-cli's waiting: each read returns as soon as any byte is there, the
// bytes are gathered across reads (ReplyGatherer), an answer is taken the
// moment it is whole, and a refused request goes again at once, until the
// same request has been refused REFUSALS_TO_GIVE_UP times. While linking,
// the bytes heard for a probe are dumped once they are judged.
class GatheredReplies : public ReplyWaiting {
public:
    static constexpr int REFUSALS_TO_GIVE_UP = 3;

    GatheredReplies();

    void request_sent(const UpdateJob& job, JobState state) override;
    void read_reply(UpdateJob& job, uint32_t limit_left_ms) override;
    ReplyJudgement judge(UpdateJob& job) override;

    const Resends& resends() const { return resends_; }
    // The request in flight was refused for the last time: the run ends.
    bool refused_for_good() const { return refusals_ >= REFUSALS_TO_GIVE_UP; }
    // The exception code of the last refusal; 0 when it carried none.
    uint8_t refusal_code() const { return refusal_code_; }
    // The line returned requests, and nothing else came.
    bool line_only_echoes() const { return gatherer_.line_echoes() && !gatherer_.heard_besides_echo(); }

private:
    void show_heard();

    ReplyGatherer gatherer_;
    std::vector<uint8_t> request_;
    // While linking, the bytes heard since the probe went out: shown whole
    // once a reply is taken, a read finds the line silent or the probe goes
    // again, as one read of the window's would show them.
    std::vector<uint8_t> heard_;
    int64_t read_at_us_ = 0;
    int refusals_ = 0;  // of the request in flight
    bool refused_ = false;  // the request in flight was refused
    uint8_t refusal_code_ = 0;
    Resends resends_;
};
