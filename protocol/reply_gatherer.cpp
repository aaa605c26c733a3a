#include "protocol/reply_gatherer.h"

#include <algorithm>
#include <cstring>

#include "protocol/crc16_modbus.h"
#include "protocol/frames.h"

namespace {

// The sub-code follows the function code; the shortest frame has none.
constexpr int32_t SHORTEST_WITH_SUBCODE = SUBCODE_AT + 1 + CHECKSUM_LENGTH;
// A program reply names its block's address where the request does.
constexpr int32_t SHORTEST_WITH_ADDRESS = ADDRESS_AT + 4 + CHECKSUM_LENGTH;

bool same_bytes(const uint8_t* bytes, int32_t length, const std::vector<uint8_t>& other) {
    return static_cast<size_t>(length) == other.size() && std::memcmp(bytes, other.data(), other.size()) == 0;
}

}  // namespace

ReplyGatherer::ReplyGatherer(int32_t line_speed) : us_per_byte_(BITS_PER_CHARACTER * 1e6 / line_speed) {}

int64_t ReplyGatherer::wire_us(size_t bytes) const {
    return static_cast<int64_t>(us_per_byte_ * static_cast<double>(bytes));
}

void ReplyGatherer::request_sent(const uint8_t* request, int32_t length) {
    request_.assign(request, request + length);
    size_ = 0;
    front_follows_request_ = true;
    // The write began after the last bytes were gathered, whatever time it
    // took to return: its echo cannot be whole before it has crossed the line.
    echo_not_before_us_ = last_gathered_us_ + wire_us(request_.size());
    // This request went out after the last reply was taken, so the device's
    // answer to it cannot be whole before the request and the answer have
    // both crossed the line since; a copy of the last reply whole sooner is
    // that reply sent twice. Counted from the reply, not from the write: a
    // write may return only once the line has sent it.
    copy_of_taken_expected_ = !taken_.empty();
    copy_of_taken_until_us_ = taken_at_us_ + wire_us(request_.size() + taken_.size());
}

void ReplyGatherer::drop_front(int32_t count) {
    std::memmove(gathered_, gathered_ + count, static_cast<size_t>(size_ - count));
    size_ -= count;
    front_follows_request_ = false;
}

// Whether the first bytes since the request are its echo on a line known to
// echo, whole (its length in `length`) or with its end still to come.
bool ReplyGatherer::echo_arriving(int32_t& length, bool& still_arriving) const {
    const int32_t request_length = static_cast<int32_t>(request_.size());
    const int32_t compared = std::min(size_, request_length);
    if (!line_echoes_ || !front_follows_request_ ||
        std::memcmp(gathered_, request_.data(), static_cast<size_t>(compared)) != 0) {
        return false;
    }
    length = request_length;
    still_arriving = compared < request_length;
    return true;
}

// The length of the shortest frame that begins at `start`, or 0.
int32_t ReplyGatherer::frame_length_at(int32_t start) const {
    if (size_ - start < SHORTEST_FRAME || gathered_[start + UNIT_AT] != request_[UNIT_AT] ||
        (gathered_[start + FUNCTION_AT] & ~EXCEPTION_FLAG) != FUNCTION_CODE) {
        return 0;
    }
    // Over a frame and its own checksum the register ends at 0.
    uint16_t reg = 0xFFFF;
    for (int32_t end = start; end < size_; ++end) {
        reg = crc16_modbus_step(reg, gathered_[end]);
        if (reg == 0 && end + 1 - start >= SHORTEST_FRAME) {
            return end + 1 - start;
        }
    }
    return 0;
}

ReplyGatherer::Verdict ReplyGatherer::judge(const uint8_t* frame, int32_t length, bool where_an_echo_can_be,
                                            int64_t now_us) {
    if (same_bytes(frame, length, request_)) {
        const bool echo = where_an_echo_can_be && now_us >= echo_not_before_us_;
        // A reset is answered with its own bytes: only a line already known
        // to echo returns them before the device does.
        if (request_[SUBCODE_AT] != SUBCODE_RESET) {
            line_echoes_ = line_echoes_ || echo;
            return Verdict::SKIP;
        }
        if (echo && line_echoes_) {
            return Verdict::SKIP;
        }
    }
    heard_besides_echo_ = true;
    if (copy_of_taken_expected_ && now_us < copy_of_taken_until_us_ && same_bytes(frame, length, taken_)) {
        copy_of_taken_expected_ = false;
        return Verdict::SKIP;
    }
    if ((frame[FUNCTION_AT] & EXCEPTION_FLAG) != 0) {
        return Verdict::REFUSE;
    }
    if (length >= SHORTEST_WITH_SUBCODE && frame[SUBCODE_AT] != request_[SUBCODE_AT]) {
        return Verdict::SKIP;
    }
    const bool names_an_address = request_[SUBCODE_AT] == SUBCODE_PROGRAM_BLOCK && length >= SHORTEST_WITH_ADDRESS;
    if (names_an_address && std::memcmp(frame + ADDRESS_AT, request_.data() + ADDRESS_AT, 4) != 0) {
        return Verdict::SKIP;
    }
    return Verdict::TAKE;
}

bool ReplyGatherer::gather(const uint8_t* bytes, int32_t count, int64_t now_us, GatheredReply& reply) {
    // Should a line outrun every frame, its oldest bytes go.
    if (count > CAPACITY) {
        bytes += count - CAPACITY;
        count = CAPACITY;
        front_follows_request_ = false;
    }
    if (size_ + count > CAPACITY) {
        drop_front(size_ + count - CAPACITY);
    }
    if (count > 0) {
        std::memcpy(gathered_ + size_, bytes, static_cast<size_t>(count));
        size_ += count;
    }
    last_gathered_us_ = now_us;
    if (request_.empty()) {
        return false;
    }

    int32_t start = 0;
    while (start < size_) {
        int32_t length = 0;
        bool still_arriving = false;
        const bool where_an_echo_can_be = start == 0 && front_follows_request_;
        if (where_an_echo_can_be && echo_arriving(length, still_arriving)) {
            if (still_arriving) {
                return false;  // no frame is looked for inside the echo
            }
        } else {
            length = frame_length_at(start);
        }
        if (length == 0) {
            ++start;
            continue;
        }
        const Verdict verdict = judge(gathered_ + start, length, where_an_echo_can_be, now_us);
        if (verdict == Verdict::SKIP) {
            drop_front(start + length);
            start = 0;
            continue;
        }
        taken_.assign(gathered_ + start, gathered_ + start + length);
        taken_at_us_ = now_us;
        drop_front(start + length);
        const bool refused = verdict == Verdict::REFUSE;
        const uint8_t code = refused && length > SHORTEST_FRAME ? taken_[EXCEPTION_CODE_AT] : 0;
        reply = GatheredReply{refused ? GatheredKind::REFUSAL : GatheredKind::ANSWER, taken_.data(), length, code};
        return true;
    }
    return false;
}
