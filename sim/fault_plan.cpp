/*
 * Decides how the simulated device misbehaves for each request. conduct() picks, before a request
 * is carried out, whether it is refused or its verify reply gets a wrong CRC; plan() then turns
 * the device's reply into what the line carries: dropped, corrupted, split, delayed, doubled or
 * preceded by noise. Both draw from one seeded mt19937_64, so the faults depend on the order of
 * calls as well as on the seed.
 */
#include "sim/fault_plan.h"

namespace sim {

FaultPlan::FaultPlan(const FaultOptions& options)
    : options_(options), random_(options.seed), noise_bursts_left_(options.noise_bursts) {}

Conduct FaultPlan::conduct(RequestKind kind) {
    using Refusal = Conduct::Refusal;
    Conduct conduct;
    conduct.exception_code = options_.exception_code;
    if (kind == RequestKind::VERIFY) {
        ++verifies_planned_;
        // With wrong_verify_crcs at 2, verifies 1 and 2 carry a wrong CRC and later ones a right
        // one; 0 makes every verify wrong.
        conduct.wrong_crc = options_.wrong_verify_crc &&
                            (options_.wrong_verify_crcs == 0 || verifies_planned_ <= options_.wrong_verify_crcs);
    } else if (strikes(options_.exception)) {
        conduct.refusal = Refusal::AFTER_CARRYING_OUT;
    }
    // A refusal instead of carrying out overrides one after carrying out; refuse_blocks is drawn
    // only for blocks, so other kinds spend no random draw on it.
    if ((kind == RequestKind::BLOCK && strikes(options_.refuse_blocks)) || strikes(options_.refuse)) {
        conduct.refusal = Refusal::INSTEAD;
    }
    return conduct;
}

PlannedReply FaultPlan::plan(RequestKind kind, Bytes reply) {
    PlannedReply planned;
    const bool delayed_block = kind == RequestKind::BLOCK && ++blocks_planned_ == options_.delay_block;
    // A noise burst replaces the probe's reply outright, and none of the other faults is drawn for
    // it.
    if (kind == RequestKind::PROBE && noise_bursts_left_ > 0) {
        --noise_bursts_left_;
        planned.first = noise(options_.noise_burst_bytes);
        return planned;
    }
    const bool may_strike = !options_.only_replies_to || *options_.only_replies_to == kind;
    if (may_strike && strikes(options_.drop)) return planned;

    if (may_strike && strikes(options_.corrupt)) {
        // One changed byte is always caught by the checksum.
        size_t position = random_() % reply.size();
        // XOR with a value from 1 to 255 always changes the byte.
        reply[position] ^= static_cast<uint8_t>(1 + random_() % 255);
    }
    size_t split_at = options_.reply_split_at;
    // A fixed split point takes precedence; a random split cuts at the middle, e.g. an 8-byte
    // reply into 4 and 4, and a split point at or past the reply's end leaves it whole.
    if (split_at == 0 && strikes(options_.split)) split_at = reply.size() / 2;
    if (split_at > 0 && split_at < reply.size()) {
        planned.second.assign(reply.begin() + static_cast<std::ptrdiff_t>(split_at), reply.end());
        reply.resize(split_at);
    }
    if (strikes(options_.delay) || delayed_block) planned.delay = options_.delay_time;
    planned.twice = options_.answer_twice;
    planned.first = noise(options_.noise_before_replies);
    planned.first.insert(planned.first.end(), reply.begin(), reply.end());
    return planned;
}

bool FaultPlan::strikes(double probability) {
    // A zero probability spends no draw, so turning one fault on shifts which replies the others
    // strike under the same seed; a probability of 1 always strikes, since every draw is below 1.
    if (probability <= 0) return false;
    // 53 random bits make a uniform double in [0, 1), the same on every platform.
    double draw = static_cast<double>(random_() >> 11) * 0x1.0p-53;
    return draw < probability;
}

Bytes FaultPlan::noise(size_t count) {
    Bytes bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_());
    return bytes;
}

}  // namespace sim
