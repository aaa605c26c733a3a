/*
 * Simulates the device's flash and its answers. receive feeds bytes to the parser and counts each
 * complete request. perform uses the Conduct to refuse a request instead of carrying it out, or
 * after doing so. carry_out checks the range and then dispatches by kind to the reply builders.
 * These builders share stats_ and the last-block state: block writes extend region_end_ and count
 * resends and gaps, verifies record the CRC they reported, and a reset clears the last block so
 * the next run is expected at the base.
 */
#include "sim/device_model.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "protocol/crc16_modbus.h"
#include "protocol/device_facts.h"

namespace sim {

namespace {


Bytes reply_header(const Request& request) {
    // Unit, function code and sub-code of the request, echoed back at the head of every reply.
    return Bytes(request.frame.begin(), request.frame.begin() + 3);
}

}  // namespace

// Anything past the initial content stays erased. region_end_ stays 0, so written_region starts
// empty even with initial content.
DeviceModel::DeviceModel(const Bytes& initial_flash) : flash_(FLASH_SIZE, ERASED_BYTE) {
    if (initial_flash.size() > flash_.size()) {
        throw std::invalid_argument("the initial flash content is larger than the flash (" +
                                    std::to_string(flash_.size()) + " bytes)");
    }
    std::copy(initial_flash.begin(), initial_flash.end(), flash_.begin());
}

std::vector<Request> DeviceModel::receive(uint8_t byte) {
    std::vector<Request> requests = parser_.push(byte);
    stats_.frames += requests.size();
    return requests;
}

Bytes DeviceModel::perform(const Request& request, const Conduct& conduct) {
    using Refusal = Conduct::Refusal;
    // The flash is untouched, and only the refusal is counted.
    if (conduct.refusal == Refusal::INSTEAD) return refuse(request, conduct.exception_code);
    Bytes reply = carry_out(request, conduct.wrong_crc);
    // The write and its stats stay, but the reply built for it is dropped.
    if (conduct.refusal == Refusal::AFTER_CARRYING_OUT) return refuse(request, conduct.exception_code);
    return reply;
}

DeviceStats DeviceModel::stats() const {
    DeviceStats stats = stats_;
    // The parser keeps its own garbage count, so it is read in each time the stats are taken.
    stats.garbage_bytes = parser_.garbage_bytes();
    return stats;
}

Bytes DeviceModel::written_region() const {
    return Bytes(flash_.begin(), flash_.begin() + static_cast<std::ptrdiff_t>(region_end_));
}

bool DeviceModel::flash_matches(const Bytes& image) const {
    // Only the image's length is compared. An image larger than the flash never matches.
    return image.size() <= flash_.size() && std::equal(image.begin(), image.end(), flash_.begin());
}

Bytes DeviceModel::carry_out(const Request& request, bool wrong_crc) {
    bool is_reset = request.kind == RequestKind::RESET;
    // A reset carries no address, so it skips the range check. Every other kind is checked here,
    // so the builders below index the flash without checking again.
    if (!is_reset && !in_flash(request.address(), request.length())) {
        ++stats_.out_of_range;
        return exception_reply(request.unit(), EXCEPTION_ILLEGAL_ADDRESS);
    }
    switch (request.kind) {
        case RequestKind::PROBE: return probe_reply(request);
        case RequestKind::BLOCK: return block_reply(request);
        case RequestKind::VERIFY: return verify_reply(request, wrong_crc);
        case RequestKind::RESET: return reset_reply(request);
    }
    return {};
}

Bytes DeviceModel::refuse(const Request& request, uint8_t code) {
    ++stats_.refused;
    return exception_reply(request.unit(), code);
}

bool DeviceModel::in_flash(uint32_t address, uint64_t length) const {
    // address is checked against the base first, so the subtraction cannot wrap. length is 64-bit,
    // so the sum cannot wrap either. Example: base+0xFFFF0 with length 0x20 ends at 0x100010, past
    // the 0x100000 bytes, and is refused.
    return address >= FLASH_BASE && address - FLASH_BASE + length <= flash_.size();
}

Bytes DeviceModel::probe_reply(const Request& request) {
    ++stats_.probes;
    Bytes reply = reply_header(request);
    // For a probe, request.length() is PROBE_LENGTH, so the range check covers the bytes read
    // here.
    auto first = flash_.begin() + (request.address() - FLASH_BASE);
    reply.insert(reply.end(), first, first + PROBE_LENGTH);
    append_checksum(reply);
    return reply;
}

Bytes DeviceModel::block_reply(const Request& request) {
    ++stats_.blocks;
    uint32_t offset = request.address() - FLASH_BASE;
    std::copy_n(request.block_data(), request.length(), flash_.begin() + offset);
    region_end_ = std::max<uint64_t>(region_end_, uint64_t{offset} + request.length());
    count_block_order(request.address(), request.length());

    // Header (3 bytes), address (4), length (2) and checksum (2) make 11 bytes.
    Bytes reply = reply_header(request);
    append_be32(reply, request.address());
    append_be16(reply, static_cast<uint16_t>(request.length()));
    append_checksum(reply);
    return reply;
}

Bytes DeviceModel::verify_reply(const Request& request, bool wrong_crc) {
    ++stats_.verifies;
    uint32_t offset = request.address() - FLASH_BASE;
    uint16_t crc = crc16_modbus(&flash_[offset], static_cast<int32_t>(request.length()));
    // Its high byte turned over: off, whatever the region holds.
    if (wrong_crc) crc ^= 0xFF00;
    record_reported_crc(request.address(), request.length(), crc);
    // A verify also extends the region, so written_region covers a region that was checked but
    // never written.
    region_end_ = std::max<uint64_t>(region_end_, uint64_t{offset} + request.length());

    // Header (3), address (4), length (4), CRC (2) and checksum (2) make VERIFY_REPLY_LENGTH
    // bytes, with the CRC at VERIFY_CRC_OFFSET.
    Bytes reply = reply_header(request);
    append_be32(reply, request.address());
    append_be32(reply, request.length());
    append_be16(reply, crc);
    append_checksum(reply);
    return reply;
}

Bytes DeviceModel::reset_reply(const Request& request) {
    ++stats_.resets;
    // The device restarts: a new run begins again at the base.
    has_last_block_ = false;
    Bytes reply = reply_header(request);
    append_checksum(reply);
    return reply;
}

void DeviceModel::count_block_order(uint32_t address, uint32_t length) {
    // A resend is a block to the previous block's address, whatever its length. Example: base with
    // 256 bytes, then base+256, is in order. base+256 again is a resend. base+1024 next is out of
    // order, since base+512 was expected.
    if (has_last_block_ && address == last_block_address_) {
        ++stats_.resends;
    } else {
        uint32_t expected = has_last_block_ ? last_block_address_ + last_block_length_ : FLASH_BASE;
        if (address != expected) ++stats_.out_of_order;
    }
    has_last_block_ = true;
    last_block_address_ = address;
    last_block_length_ = length;
}

void DeviceModel::record_reported_crc(uint32_t address, uint32_t length, uint16_t crc) {
    // A region is keyed by both address and length. A later verify of the same region overwrites
    // its CRC and keeps the order in which regions were first asked.
    auto same_region = [&](const ReportedCrc& region) { return region.address == address && region.length == length; };
    auto known = std::find_if(stats_.reported_crcs.begin(), stats_.reported_crcs.end(), same_region);
    if (known != stats_.reported_crcs.end()) {
        known->crc = crc;
    } else {
        stats_.reported_crcs.push_back(ReportedCrc{address, length, crc});
    }
}

}  // namespace sim
