/*
 * Models a 115200-baud line's timing for the simulator. wire_time turns a byte count into line
 * time; LinePacer uses it to stamp incoming bytes with arrival times, to cut outgoing replies into
 * 8-byte writes due at absolute times, and to time the echo of incoming bytes. schedule keeps the
 * end of the last planned reply, so consecutive replies queue back to back.
 */
#include "sim/line_pacer.h"

#include <algorithm>
#include <cstdint>

namespace sim {

namespace {

constexpr uint64_t BAUD_RATE = 115200;
constexpr uint64_t BITS_PER_CHARACTER = 11;  // start, 8 data, parity, stop
// Short enough that a reply still trickles out like a UART's, long enough
// that a 1024-byte frame is not a thousand system calls.
constexpr size_t BYTES_PER_WRITE = 8;

}  // namespace

Clock::duration wire_time(size_t bytes) {
    // Multiplied before dividing to keep precision: 1 byte is 11 * 1e9 / 115200 = 95486 ns after
    // integer division.
    auto nanoseconds = uint64_t{bytes} * BITS_PER_CHARACTER * 1'000'000'000u / BAUD_RATE;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds));
}

TimePoint LinePacer::arrival(TimePoint read_at) {
    if (!paced_) return read_at;
    TimePoint line_end = incoming_run_start_ + wire_time(incoming_run_bytes_);
    // The run restarts on its first byte or when the read comes after the line would already have
    // gone idle; otherwise the byte is chained onto the run.
    if (incoming_run_bytes_ == 0 || read_at > line_end) {
        incoming_run_start_ = read_at;
        incoming_run_bytes_ = 0;
    }
    ++incoming_run_bytes_;
    // Three bytes read at once from an idle line end 1, 2 and 3 character times after that read.
    return incoming_run_start_ + wire_time(incoming_run_bytes_);
}

std::vector<TimedWrite> LinePacer::schedule(TimePoint earliest, const Bytes& bytes) {
    if (!paced_) return {TimedWrite{earliest, bytes}};
    TimePoint start = std::max(earliest, outgoing_line_free_);
    std::vector<TimedWrite> writes;
    for (size_t first = 0; first < bytes.size(); first += BYTES_PER_WRITE) {
        size_t end = std::min(first + BYTES_PER_WRITE, bytes.size());
        // Each write is due when its last byte would have left, so a 20-byte reply gives writes
        // due 8, 16 and 20 character times after start.
        writes.push_back(TimedWrite{start + wire_time(end), Bytes(bytes.begin() + first, bytes.begin() + end)});
    }
    outgoing_line_free_ = start + wire_time(bytes.size());
    return writes;
}

std::vector<TimedWrite> LinePacer::echo(const uint8_t* bytes, const std::vector<TimePoint>& arrivals) const {
    // Unpaced, all bytes go out in one write at the last arrival; with no arrivals the loop does
    // not run and nothing is written.
    const size_t bytes_per_write = paced_ ? BYTES_PER_WRITE : arrivals.size();
    std::vector<TimedWrite> writes;
    for (size_t first = 0; first < arrivals.size(); first += bytes_per_write) {
        size_t end = std::min(first + bytes_per_write, arrivals.size());
        writes.push_back(TimedWrite{arrivals[end - 1], Bytes(bytes + first, bytes + end)});
    }
    return writes;
}

}  // namespace sim
