#include "line_waiting/reply_gathering.h"

#include <algorithm>
#include <cstring>

#include "protocol/crc16_modbus.h"
#include "protocol/frames.h"

namespace {

// The sub-code follows the function code; the shortest frame has none.
constexpr int32_t SHORTEST_WITH_SUBCODE = SUBCODE_AT + 1 + CHECKSUM_LENGTH;
// A program reply names its block's address where the request does.
constexpr int32_t SHORTEST_WITH_ADDRESS = ADDRESS_AT + 4 + CHECKSUM_LENGTH;

enum class Verdict { TAKE, REFUSE, SKIP };

bool same_bytes(const uint8_t* bytes, int32_t length, const std::vector<uint8_t>& other) {
    return static_cast<size_t>(length) == other.size() && std::memcmp(bytes, other.data(), other.size()) == 0;
}

int64_t wire_us(const ReplyGathering& gathering, size_t bytes) {
    return static_cast<int64_t>(gathering.us_per_byte * static_cast<double>(bytes));
}

void drop_front(ReplyGathering& gathering, int32_t count) {
    std::memmove(gathering.gathered, gathering.gathered + count, static_cast<size_t>(gathering.size - count));
    gathering.size -= count;
    gathering.front_follows_request = false;
}

// Whether the first bytes since the request are its echo on a line known to
// echo, whole (its length in `length`) or with its end still to come.
bool echo_arriving(const ReplyGathering& gathering, int32_t& length, bool& still_arriving) {
    const int32_t request_length = static_cast<int32_t>(gathering.request.size());
    const int32_t compared = std::min(gathering.size, request_length);
    if (!gathering.line_echoes || !gathering.front_follows_request ||
        std::memcmp(gathering.gathered, gathering.request.data(), static_cast<size_t>(compared)) != 0) {
        return false;
    }
    length = request_length;
    still_arriving = compared < request_length;
    return true;
}

// The length of the shortest frame that begins at `start`, or 0.
int32_t frame_length_at(const ReplyGathering& gathering, int32_t start) {
    if (gathering.size - start < SHORTEST_FRAME || gathering.gathered[start + UNIT_AT] != gathering.request[UNIT_AT] ||
        (gathering.gathered[start + FUNCTION_AT] & ~EXCEPTION_FLAG) != FUNCTION_CODE) {
        return 0;
    }
    // Over a frame and its own checksum the register ends at 0.
    uint16_t reg = 0xFFFF;
    for (int32_t end = start; end < gathering.size; ++end) {
        reg = crc16_modbus_step(reg, gathering.gathered[end]);
        if (reg == 0 && end + 1 - start >= SHORTEST_FRAME) {
            return end + 1 - start;
        }
    }
    return 0;
}

Verdict judge(ReplyGathering& gathering, const uint8_t* frame, int32_t length, bool where_an_echo_can_be,
              int64_t now_us) {
    if (same_bytes(frame, length, gathering.request)) {
        const bool echo = where_an_echo_can_be && now_us >= gathering.echo_not_before_us;
        // A reset is answered with its own bytes: only a line already known
        // to echo returns them before the device does.
        if (gathering.request[SUBCODE_AT] != SUBCODE_RESET) {
            gathering.line_echoes = gathering.line_echoes || echo;
            return Verdict::SKIP;
        }
        if (echo && gathering.line_echoes) {
            return Verdict::SKIP;
        }
    }
    gathering.heard_besides_echo = true;
    if (gathering.copy_of_taken_expected && now_us < gathering.copy_of_taken_until_us &&
        same_bytes(frame, length, gathering.taken)) {
        gathering.copy_of_taken_expected = false;
        return Verdict::SKIP;
    }
    if ((frame[FUNCTION_AT] & EXCEPTION_FLAG) != 0) {
        return Verdict::REFUSE;
    }
    if (length >= SHORTEST_WITH_SUBCODE && frame[SUBCODE_AT] != gathering.request[SUBCODE_AT]) {
        return Verdict::SKIP;
    }
    const bool names_an_address =
        gathering.request[SUBCODE_AT] == SUBCODE_PROGRAM_BLOCK && length >= SHORTEST_WITH_ADDRESS;
    if (names_an_address && std::memcmp(frame + ADDRESS_AT, gathering.request.data() + ADDRESS_AT, 4) != 0) {
        return Verdict::SKIP;
    }
    return Verdict::TAKE;
}

}  // namespace

void start_reply_gathering(ReplyGathering& gathering, int32_t line_speed) {
    gathering.us_per_byte = BITS_PER_CHARACTER * 1e6 / line_speed;
    gathering.size = 0;
    gathering.request.clear();
    gathering.taken.clear();
    gathering.taken_at_us = 0;
    gathering.copy_of_taken_expected = false;
    gathering.copy_of_taken_until_us = 0;
    gathering.last_gathered_us = 0;
    gathering.echo_not_before_us = 0;
    gathering.front_follows_request = false;
    gathering.line_echoes = false;
    gathering.heard_besides_echo = false;
    gathering.bytes_heard = 0;
}

void gathering_request_sent(ReplyGathering& gathering, const uint8_t* request, int32_t length) {
    gathering.request.assign(request, request + length);
    gathering.size = 0;
    gathering.front_follows_request = true;
    // The write began after the last bytes were gathered, whatever time it
    // took to return: its echo cannot be whole before it has crossed the line.
    gathering.echo_not_before_us = gathering.last_gathered_us + wire_us(gathering, gathering.request.size());
    // This request went out after the last reply was taken, so the device's
    // answer to it cannot be whole before the request and the answer have
    // both crossed the line since; a copy of the last reply whole sooner is
    // that reply sent twice. Counted from the reply, not from the write: a
    // write may return only once the line has sent it.
    gathering.copy_of_taken_expected = !gathering.taken.empty();
    gathering.copy_of_taken_until_us =
        gathering.taken_at_us + wire_us(gathering, gathering.request.size() + gathering.taken.size());
}

bool gather_reply(ReplyGathering& gathering, const uint8_t* bytes, int32_t count, int64_t now_us,
                  GatheredReply& reply) {
    gathering.bytes_heard += count;
    // Should a line outrun every frame, its oldest bytes go.
    if (count > REPLY_GATHERING_CAPACITY) {
        bytes += count - REPLY_GATHERING_CAPACITY;
        count = REPLY_GATHERING_CAPACITY;
        gathering.front_follows_request = false;
    }
    if (gathering.size + count > REPLY_GATHERING_CAPACITY) {
        drop_front(gathering, gathering.size + count - REPLY_GATHERING_CAPACITY);
    }
    if (count > 0) {
        std::memcpy(gathering.gathered + gathering.size, bytes, static_cast<size_t>(count));
        gathering.size += count;
    }
    gathering.last_gathered_us = now_us;
    if (gathering.request.empty()) {
        return false;
    }

    int32_t start = 0;
    while (start < gathering.size) {
        int32_t length = 0;
        bool still_arriving = false;
        const bool where_an_echo_can_be = start == 0 && gathering.front_follows_request;
        if (where_an_echo_can_be && echo_arriving(gathering, length, still_arriving)) {
            if (still_arriving) {
                return false;  // no frame is looked for inside the echo
            }
        } else {
            length = frame_length_at(gathering, start);
        }
        if (length == 0) {
            ++start;
            continue;
        }
        const Verdict verdict = judge(gathering, gathering.gathered + start, length, where_an_echo_can_be, now_us);
        if (verdict == Verdict::SKIP) {
            drop_front(gathering, start + length);
            start = 0;
            continue;
        }
        gathering.taken.assign(gathering.gathered + start, gathering.gathered + start + length);
        gathering.taken_at_us = now_us;
        drop_front(gathering, start + length);
        const bool refused = verdict == Verdict::REFUSE;
        const uint8_t code = refused && length > SHORTEST_FRAME ? gathering.taken[EXCEPTION_CODE_AT] : 0;
        const GatheredKind kind = refused ? GatheredKind::REFUSAL : GatheredKind::ANSWER;
        reply = GatheredReply{kind, gathering.taken.data(), length, code};
        return true;
    }
    return false;
}
