// The gathering of replies across reads (line_waiting/reply_gathering.h), as dfut-cli runs it.
// The input describes a line: whether it echoes, then round by round the
// request that goes out and what comes back, piece by piece (the device's
// answer, a refusal, an answer to another request, a reply's second copy,
// noise), cut into chunks that arrive after pauses. The line's echo, when it
// echoes, comes first, as it does on a wire, and no byte comes sooner than a
// 115200 8E1 line could bring it: the device's bytes only once the request
// has crossed, a second copy right after the reply it repeats. After every chunk what was taken
// is checked against the pieces really sent: a taken frame is always a whole
// valid frame among the bytes since the request, of the right kind; and in a
// round without noise or a second copy it is exactly the first answer or
// refusal, taken with the chunk that completes it. After every round the
// line is known to echo once it has, and otherwise only when noise or a
// second copy began a round's line with that request's bytes.
//
// Input: [echoes] then per round [request] [pieces: count, then kind each]
//   [chunks: count, then per chunk: length, pause in 0.1 ms]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "line_waiting/reply_gathering.h"
#include "protocol/crc16_modbus.h"
#include "protocol/device_facts.h"
#include "protocol/frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int ROUNDS = 8;
constexpr int MOST_PIECES = 6;
constexpr int MOST_CHUNKS = 24;
constexpr double US_PER_BYTE = BITS_PER_CHARACTER * 1e6 / LINE_SPEED;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;

    uint8_t byte() { return pos < size ? data[pos++] : 0; }
};

Bytes sealed(Bytes frame) {
    const uint16_t crc = crc16_modbus(frame.data(), static_cast<int32_t>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

void put_be32(Bytes& frame, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(value >> shift));
}

enum RequestKind { PROBE, BLOCK, VERIFY, RESET, REQUEST_KINDS };

struct Request {
    RequestKind kind;
    uint32_t address;
    Bytes frame;
};

Request make_request(Input& in, bool first) {
    const RequestKind kind = first ? PROBE : static_cast<RequestKind>(in.byte() % REQUEST_KINDS);
    Request request{kind, FLASH_BASE, Bytes(1100)};
    int32_t length = 0;
    switch (kind) {
    case PROBE:
        length = encode_query_frame(request.frame.data(), UNIT_ADDRESS, FLASH_BASE, PROBE_LENGTH);
        break;
    case BLOCK: {
        request.address = FLASH_BASE + BLOCK_SIZE * (in.byte() % 8);
        uint8_t data[64];
        const int32_t count = 1 + in.byte() % 64;
        for (int32_t i = 0; i < count; ++i) data[i] = in.byte();
        length = encode_block_frame(request.frame.data(), UNIT_ADDRESS, request.address, data, count);
        break;
    }
    case VERIFY:
        length = encode_query_frame(request.frame.data(), UNIT_ADDRESS, FLASH_BASE, 8192);
        break;
    default:
        length = encode_reset_frame(request.frame.data(), UNIT_ADDRESS);
        break;
    }
    request.frame.resize(static_cast<size_t>(length));
    return request;
}

// The device's answer to a request of `kind`, for a block at `address`.
Bytes answer_to(RequestKind kind, uint32_t address) {
    switch (kind) {
    case PROBE:
        return sealed({UNIT_ADDRESS, FUNCTION_CODE, SUBCODE_QUERY, 0xFF, 0xFF, 0xFF, 0xFF});
    case BLOCK: {
        Bytes frame{UNIT_ADDRESS, FUNCTION_CODE, SUBCODE_PROGRAM_BLOCK};
        put_be32(frame, address);
        frame.insert(frame.end(), {0x04, 0x00});
        return sealed(frame);
    }
    case VERIFY: {
        Bytes frame{UNIT_ADDRESS, FUNCTION_CODE, SUBCODE_QUERY};
        put_be32(frame, FLASH_BASE);
        put_be32(frame, 8192);
        frame.insert(frame.end(), {0x31, 0x5B});
        return sealed(frame);
    }
    default:
        return sealed({UNIT_ADDRESS, FUNCTION_CODE, SUBCODE_RESET});
    }
}

enum PieceKind { ANSWER, REFUSAL, OTHER_ANSWER, SECOND_COPY, NOISE, PIECE_KINDS };

struct Piece {
    PieceKind kind;
    Bytes bytes;
};

Piece make_piece(Input& in, const Request& request, const Bytes& last_taken) {
    const PieceKind kind = static_cast<PieceKind>(in.byte() % PIECE_KINDS);
    switch (kind) {
    case ANSWER:
        return {kind, answer_to(request.kind, request.address)};
    case REFUSAL:
        return {kind, sealed({UNIT_ADDRESS, FUNCTION_CODE | EXCEPTION_FLAG, static_cast<uint8_t>(1 + in.byte() % 6)})};
    case OTHER_ANSWER: {
        // Another request's answer: another sub-code, or another block's address.
        const RequestKind other = static_cast<RequestKind>((request.kind + 1 + in.byte() % 3) % REQUEST_KINDS);
        const bool same_shape = (other == PROBE || other == VERIFY) && (request.kind == PROBE || request.kind == VERIFY);
        if (request.kind == BLOCK || same_shape) {
            return {kind, answer_to(BLOCK, request.address + BLOCK_SIZE * (1 + in.byte() % 4))};
        }
        return {kind, answer_to(other, request.address)};
    }
    case SECOND_COPY:
        return {kind, last_taken};
    default: {
        Bytes noise(in.byte() % 32);
        for (uint8_t& byte : noise) byte = in.byte();
        return {kind, noise};
    }
    }
}

bool is_valid_frame(const Bytes& frame) {
    return frame.size() >= 4 && crc16_modbus(frame.data(), static_cast<int32_t>(frame.size())) == 0 &&
           frame[0] == UNIT_ADDRESS && (frame[1] & ~EXCEPTION_FLAG) == FUNCTION_CODE;
}

bool starts_with(const Bytes& bytes, const Bytes& part) {
    return bytes.size() >= part.size() && std::equal(part.begin(), part.end(), bytes.begin());
}

bool contains(const Bytes& bytes, const Bytes& part) {
    for (size_t start = 0; start + part.size() <= bytes.size(); ++start) {
        if (std::memcmp(bytes.data() + start, part.data(), part.size()) == 0) return true;
    }
    return false;
}

void check_taken(const GatheredReply& reply, const Bytes& taken, const Request& request, const Bytes& since_sent) {
    require(is_valid_frame(taken), "a taken reply is a whole frame from the unit that passes the check");
    require(contains(since_sent, taken), "a taken reply came whole after the request went out");
    const bool refusal = (taken[1] & EXCEPTION_FLAG) != 0;
    require(refusal == (reply.kind == GatheredKind::REFUSAL), "an exception reply is a refusal, nothing else is");
    if (refusal) {
        require(reply.refusal_code == (taken.size() > 4 ? taken[2] : 0), "a refusal carries its exception code");
        return;
    }
    require(taken != request.frame || request.kind == RESET, "the request's own copy is no answer");
    require(taken.size() < 5 || taken[2] == request.frame[2], "an answer has the request's sub-code");
    if (request.kind == BLOCK && taken.size() >= 9) {
        require(std::memcmp(taken.data() + 3, request.frame.data() + 3, 4) == 0, "a block's answer names its address");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size, 0};
    ReplyGathering gathering{};
    start_reply_gathering(gathering, LINE_SPEED);
    const bool line_echoes = (in.byte() & 1) != 0;
    int64_t now_us = 0;
    int64_t taken_at_us = 0;
    Bytes last_taken;
    // Noise or a second copy that begins the line with the request's very bytes
    // is where and when an echo would be: the gathering may take the line for
    // one that echoes, and from then on only the checks that hold for any
    // line apply. The request's bytes anywhere else teach it nothing.
    bool false_echo = false;

    for (int round = 0; round < ROUNDS && in.pos < in.size; ++round) {
        const Request request = make_request(in, round == 0);
        gathering_request_sent(gathering, request.frame.data(), static_cast<int32_t>(request.frame.size()));

        // The line: its echo first, then the device's pieces in the input's order,
        // each byte with the earliest time it can arrive.
        const double sent_at = static_cast<double>(now_us);
        const double request_crossed = sent_at + US_PER_BYTE * static_cast<double>(request.frame.size());
        Bytes line;
        std::vector<double> earliest;
        const auto add = [&](const Bytes& bytes, double from) {
            for (size_t j = 0; j < bytes.size(); ++j) {
                const double previous = earliest.empty() ? sent_at : earliest.back();
                earliest.push_back(std::max(previous + US_PER_BYTE, from + US_PER_BYTE * static_cast<double>(j + 1)));
            }
            line.insert(line.end(), bytes.begin(), bytes.end());
        };
        if (line_echoes) add(request.frame, sent_at);
        bool clean = true;  // no noise and no second copy: the first answer or refusal is known
        size_t expected_end = 0;
        Bytes expected;
        const int pieces = 1 + in.byte() % MOST_PIECES;
        for (int i = 0; i < pieces; ++i) {
            const Piece piece = make_piece(in, request, last_taken);
            if (piece.kind == NOISE || piece.kind == SECOND_COPY) clean = clean && !expected.empty();
            const bool from_device = piece.kind == ANSWER || piece.kind == REFUSAL || piece.kind == OTHER_ANSWER;
            add(piece.bytes, piece.kind == SECOND_COPY ? static_cast<double>(taken_at_us)
                             : from_device               ? request_crossed
                                                         : sent_at);
            if ((piece.kind == ANSWER || piece.kind == REFUSAL) && expected.empty() && clean) {
                expected = piece.bytes;
                expected_end = line.size();
            }
        }

        // The reset's answer is its own bytes, so only another request's copy teaches.
        if (!line_echoes && request.kind != RESET && starts_with(line, request.frame)) false_echo = true;
        clean = clean && !false_echo;

        // The line cut into chunks that arrive after pauses; the rest in one last chunk.
        Bytes since_sent;
        size_t delivered = 0;
        bool taken_any = false;
        const int chunks = 1 + in.byte() % MOST_CHUNKS;
        for (int i = 0; i < chunks && delivered < line.size() && !taken_any; ++i) {
            const size_t left = line.size() - delivered;
            size_t length = i + 1 == chunks ? left : 1 + in.byte() % 48;
            if (length > left) length = left;
            now_us = std::max(now_us + 100 * in.byte(),
                              static_cast<int64_t>(std::ceil(earliest[delivered + length - 1])));
            since_sent.insert(since_sent.end(), line.begin() + static_cast<long>(delivered),
                              line.begin() + static_cast<long>(delivered + length));
            GatheredReply reply;
            const bool taken =
                gather_reply(gathering, line.data() + delivered, static_cast<int32_t>(length), now_us, reply);
            delivered += length;
            if (taken) {
                const Bytes frame(reply.bytes, reply.bytes + reply.length);
                check_taken(reply, frame, request, since_sent);
                if (clean && !expected.empty()) {
                    require(frame == expected, "on a clean line the first answer or refusal is taken");
                    require(delivered >= expected_end, "nothing is taken before the answer is whole");
                }
                last_taken = frame;
                taken_at_us = now_us;
                taken_any = true;
            }
            if (clean && !expected.empty() && delivered >= expected_end) {
                require(taken_any, "an answer is taken with the chunk that completes it");
            }
        }
        if (line_echoes) require(gathering.line_echoes, "a line that echoes is known for one after its first echo");
        require(!gathering.line_echoes || line_echoes || false_echo,
                "only a copy of a request right behind it shows that the line echoes");
    }
    return 0;
}
