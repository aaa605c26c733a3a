/*
 * Reassembles request frames from incoming bytes, one byte at a time. push appends to a pending
 * buffer, then repeatedly judges the frame that would start at its first byte: a complete frame
 * with a valid checksum is cut out, anything else loses just its first byte. kind_of and
 * Request::length read the kind and length from fixed offsets of an already accepted frame.
 */
#include "sim/request_parser.h"

namespace sim {

uint32_t Request::length() const {
    switch (kind) {
        case RequestKind::PROBE:
        // A query carries a 32-bit length at offset 7, a block a 16-bit one.
        case RequestKind::VERIFY: return read_be32(&frame[7]);
        case RequestKind::BLOCK: return read_be16(&frame[7]);
        case RequestKind::RESET: return 0;
    }
    // Reached only for a kind value outside the four listed.
    return 0;
}

namespace {

RequestKind kind_of(const uint8_t* frame) {
    switch (frame[2]) {
        case SUBCODE_BLOCK: return RequestKind::BLOCK;
        // A query asking for exactly PROBE_LENGTH bytes is a probe; any other length is a verify.
        case SUBCODE_QUERY: return read_be32(&frame[7]) == PROBE_LENGTH ? RequestKind::PROBE : RequestKind::VERIFY;
        // Only frames that examine_head accepted get here, so this sub-code is the reset one.
        default: return RequestKind::RESET;
    }
}

}  // namespace

std::vector<Request> RequestParser::push(uint8_t byte) {
    pending_.push_back(byte);
    std::vector<Request> complete;
    // Loops because dropping one byte can expose a frame already fully buffered, so one byte may
    // complete several requests.
    while (!pending_.empty()) {
        size_t frame_length = 0;
        Head head = examine_head(frame_length);
        if (head == Head::INCOMPLETE) break;
        // A failed checksum drops only the first byte, not the whole frame, so a real frame
        // starting inside the bad one is still found.
        if (head == Head::GARBAGE || !has_valid_checksum(pending_.data(), frame_length)) {
            drop_first_byte();
            continue;
        }
        Request request{kind_of(pending_.data()), Bytes(pending_.begin(), pending_.begin() + frame_length)};
        pending_.erase(pending_.begin(), pending_.begin() + frame_length);
        complete.push_back(std::move(request));
    }
    return complete;
}

RequestParser::Head RequestParser::examine_head(size_t& frame_length) const {
    if (pending_.size() < 3) {
        // With two bytes in, a wrong function code is rejected at once instead of waiting for a
        // third byte.
        if (pending_.size() == 2 && pending_[1] != FUNCTION_CODE) return Head::GARBAGE;
        return Head::INCOMPLETE;
    }
    if (pending_[1] != FUNCTION_CODE) return Head::GARBAGE;
    switch (pending_[2]) {
        case SUBCODE_QUERY: frame_length = QUERY_FRAME_LENGTH; break;
        case SUBCODE_RESET: frame_length = RESET_FRAME_LENGTH; break;
        case SUBCODE_BLOCK: {
            // A block's length field must be in before its frame length is known.
            if (pending_.size() < BLOCK_DATA_OFFSET) return Head::INCOMPLETE;
            size_t block_length = read_be16(&pending_[7]);
            // An oversized length is rejected at once rather than waiting for bytes that would
            // never form a valid block.
            if (block_length > MAX_BLOCK_LENGTH) return Head::GARBAGE;
            frame_length = block_length + BLOCK_FRAME_OVERHEAD;
            break;
        }
        default: return Head::GARBAGE;
    }
    return pending_.size() < frame_length ? Head::INCOMPLETE : Head::COMPLETE;
}

void RequestParser::drop_first_byte() {
    pending_.erase(pending_.begin());
    ++garbage_bytes_;
}

}  // namespace sim
