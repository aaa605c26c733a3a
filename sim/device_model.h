#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/device_frames.h"
#include "sim/request_parser.h"

namespace sim {

// Flash from FLASH_BASE up; erased to 0xFF at start.
constexpr uint32_t FLASH_SIZE = 1u << 20;

// The CRC the device reported for a region asked about in a verify query.
struct ReportedCrc {
    uint32_t address = 0;
    uint32_t length = 0;
    uint16_t crc = 0;
};

// What the device has received since it was made, and how it answered.
struct DeviceStats {
    uint64_t frames = 0;          // requests with a good checksum, of any kind
    uint64_t probes = 0;
    uint64_t blocks = 0;          // every block written, resends included
    uint64_t resends = 0;         // blocks to the same address as the block before
    uint64_t out_of_order = 0;    // blocks anywhere but the next address (or the base after a start or reset)
    uint64_t verifies = 0;
    uint64_t resets = 0;
    uint64_t out_of_range = 0;    // requests outside the flash, refused with an exception reply
    uint64_t garbage_bytes = 0;   // bytes that belonged to no request
    uint64_t unheard_bytes = 0;   // bytes that came while the device was not yet powered on
    uint64_t refused = 0;         // requests answered with an exception reply because a fault asked so
    uint64_t echoed_bytes = 0;    // bytes the line returned to the tool
    uint64_t replies_sent_twice = 0;
    std::chrono::microseconds flash_write_time{0};  // summed over the blocks written
    // One entry a region, in the order first asked; the CRC is the last one reported.
    std::vector<ReportedCrc> reported_crcs;
};

// How the device answers one request: faithfully, unless a fault says otherwise.
struct Conduct {
    enum class Refusal {
        NEVER,
        AFTER_CARRYING_OUT,  // the request takes effect, yet the reply is an exception
        INSTEAD,             // the request is not carried out
    };
    Refusal refusal = Refusal::NEVER;
    uint8_t exception_code = EXCEPTION_ILLEGAL_FUNCTION;
    bool wrong_crc = false;  // a verify reply carries a CRC that is off
};

// The device without its line: takes bytes, performs requests on its flash and
// builds the replies. No I/O and no clock, so it can be driven directly.
class DeviceModel {
public:
    // The flash holds `initial_flash` from the base, the rest erased. Throws
    // std::invalid_argument when it does not fit.
    explicit DeviceModel(const Bytes& initial_flash = {});

    // One byte from the line; returns the requests it completes.
    std::vector<Request> receive(uint8_t byte);
    // Bytes lost to the line before the device could hear them.
    void count_unheard(uint64_t count) { stats_.unheard_bytes += count; }
    void count_echoed(uint64_t count) { stats_.echoed_bytes += count; }
    void count_sent_twice() { ++stats_.replies_sent_twice; }
    void count_flash_write(std::chrono::microseconds time) { stats_.flash_write_time += time; }

    // Carries out a request, as far as `conduct` lets it, and returns the reply to it.
    Bytes perform(const Request& request, const Conduct& conduct = {});

    DeviceStats stats() const;

    // The flash from the base up to the end of the highest byte written or of
    // the last region asked for a CRC, whichever reaches further.
    Bytes written_region() const;
    // Whether the flash from the base holds exactly these bytes.
    bool flash_matches(const Bytes& image) const;

private:
    Bytes carry_out(const Request& request, bool wrong_crc);
    Bytes refuse(const Request& request, uint8_t code);
    bool in_flash(uint32_t address, uint64_t length) const;
    Bytes probe_reply(const Request& request);
    Bytes block_reply(const Request& request);
    Bytes verify_reply(const Request& request, bool wrong_crc);
    Bytes reset_reply(const Request& request);
    void count_block_order(uint32_t address, uint32_t length);
    void record_reported_crc(uint32_t address, uint32_t length, uint16_t crc);

    RequestParser parser_;
    DeviceStats stats_;
    Bytes flash_;
    uint64_t region_end_ = 0;  // offset from the base, see written_region()
    // The block before, to tell resends and gaps; none after a start or reset.
    bool has_last_block_ = false;
    uint32_t last_block_address_ = 0;
    uint32_t last_block_length_ = 0;
};

}  // namespace sim
