#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Replies read as a line delivers them: in pieces, after the line's echo of the
// request, after noise, or twice. The bytes of every read since a request went
// out are gathered, and the first frame among them that answers the request is
// taken as soon as it is whole. No I/O and no clock: the caller hands over the
// bytes and the time they came.
//
// A frame is a run of bytes that begins with the request's unit address and
// the function code (or its exception form, top bit set) and ends in the
// checksum of the bytes before it. Scanned from the oldest byte, the first such
// frame is judged; bytes before it are skipped:
// - an exact copy of the request is never its answer, but it is the line's
//   echo only right behind the request (the first bytes gathered since) and
//   whole no sooner than the wire can return it; only such a copy shows that
//   the line echoes, and a copy anywhere else is skipped and teaches nothing.
//   While the line is known to echo, a copy still arriving there holds the
//   scan, so that no frame is looked for inside it. The reset is answered
//   with its own bytes: its copy is the echo only there, on a line known to
//   echo; any other copy is the device's answer;
// - an exact copy of the last reply taken, whole sooner after it than the
//   new request and an answer as long could have crossed the line, is that
//   reply sent twice: dropped, once;
// - an exception reply is a refusal;
// - a reply with another sub-code, or a program reply naming another address
//   than the block sent, answers another request: skipped;
// - anything else is the answer.
enum class GatheredKind { ANSWER, REFUSAL };

struct GatheredReply {
    GatheredKind kind;
    const uint8_t* bytes;  // valid until the gathering is next called
    int32_t length;
    uint8_t refusal_code;  // the exception code of a refusal; 0 when it carries none
};

// A whole echoed block with its reply and some noise before it.
constexpr int32_t REPLY_GATHERING_CAPACITY = 2080;

// The bytes gathered since the request went out, and what earlier requests
// taught about the line. Set up with start_reply_gathering.
struct ReplyGathering {
    double us_per_byte;  // the least time a byte needs on the wire
    uint8_t gathered[REPLY_GATHERING_CAPACITY];
    int32_t size;
    std::vector<uint8_t> request;
    std::vector<uint8_t> taken;  // the last reply taken
    int64_t taken_at_us;
    bool copy_of_taken_expected;
    int64_t copy_of_taken_until_us;
    int64_t last_gathered_us;  // the request went out after this
    int64_t echo_not_before_us;
    bool front_follows_request;  // nothing gathered since the request was dropped
    bool line_echoes;            // the line has returned a request
    bool heard_besides_echo;     // and something else came
    int64_t bytes_heard;         // every byte the line brought, since the start
};

// Empties the record for a line of `line_speed` baud, 11 bits a byte: the least
// time a frame needs.
void start_reply_gathering(ReplyGathering& gathering, int32_t line_speed);

// The request went out, first or again: nothing gathered before is its answer.
void gathering_request_sent(ReplyGathering& gathering, const uint8_t* request, int32_t length);

// Adds the bytes of one read, come at `now_us` (none: only looks again), and
// takes the first answer or refusal they complete, with what came before it.
// False while there is none.
bool gather_reply(ReplyGathering& gathering, const uint8_t* bytes, int32_t count, int64_t now_us,
                  GatheredReply& reply);

// Bytes since the request went out that made no frame: a reply garbled or cut short.
inline bool holds_unreadable_bytes(const ReplyGathering& gathering) {
    return gathering.size > 0;
}
