/*
 * Drives the simulated device from the tool's end of a pseudo-terminal with request frames built
 * by hand, then checks the bytes that come back, when they come, and what the device counted.
 * ToolSide holds the opened slave and reads the way the tool does, a read ending 20 ms after its
 * last byte, so timing faults show up as empty, split or late reads. Table-driven suites pair
 * device or fault options with the expected reads and stats. Board-line tests let boards come and
 * go. The last tests spawn the standalone program, take the slave path from its first output line
 * and check its summary after SIGTERM.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/crc16_modbus.h"
#include "sim/simulated_device.h"
#include "tests/support/case_name.h"
#include "tests/support/port_folder.h"

namespace {

using namespace std::chrono_literals;
using sim::Bytes;
using Clock = std::chrono::steady_clock;

constexpr uint32_t BASE = 0x08004000;
constexpr uint8_t UNIT = 4;

uint16_t crc_of(const Bytes& bytes) {
    // The size is cast to int32_t, which covers every frame and image built here.
    return crc16_modbus(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Request frames built by hand: unit, 0x2B, sub-code, big-endian fields, checksum low byte first.
Bytes sealed(Bytes frame) {
    // The checksum covers every byte before it; a 3-byte reset body becomes a 5-byte frame.
    uint16_t crc = crc_of(frame);
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

void put_be(Bytes& frame, uint32_t value, int width) {
    // Most significant byte first: BASE at width 4 gives 08 00 40 00, a length at width 2 its low
    // two bytes.
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(value >> shift));
}

// Three header bytes, two 4-byte fields and the checksum: 13 bytes, the count behind the echoed
// and unheard totals below.
Bytes query(uint32_t address, uint32_t length) {
    Bytes frame{UNIT, 0x2B, 0xF6};
    put_be(frame, address, 4);
    put_be(frame, length, 4);
    return sealed(frame);
}

// A 4-byte query at the base; its reply carries four flash bytes, 9 bytes in all.
Bytes probe() { return query(BASE, 4); }

Bytes block(uint32_t address, const Bytes& data) {
    // 3 + 4 + 2 + data + 2 bytes, so a 1024-byte block is a 1035-byte frame; the length field has
    // only two bytes.
    Bytes frame{UNIT, 0x2B, 0xF5};
    put_be(frame, address, 4);
    put_be(frame, static_cast<uint32_t>(data.size()), 2);
    frame.insert(frame.end(), data.begin(), data.end());
    return sealed(frame);
}

// Five bytes: header and checksum, with no address or length.
Bytes reset_request() { return sealed({UNIT, 0x2B, 0xF7}); }

// The tool's test of a reply: at least 4 bytes, ending in the checksum of the rest.
bool is_valid(const Bytes& reply) {
    // Fewer than 4 bytes cannot hold even a header byte and a checksum.
    if (reply.size() < 4) return false;
    Bytes body(reply.begin(), reply.end() - 2);
    // Resealing the body and comparing tests the checksum and its byte order at once.
    return sealed(body) == reply;
}

// A verify reply echoes unit, codes, address and length (11 bytes), then the CRC high byte first
// at 11 and 12, then its checksum: 15 bytes; at() throws on a shorter reply.
uint16_t reported_crc(const Bytes& reply) { return static_cast<uint16_t>(reply.at(11) << 8 | reply.at(12)); }

Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    // The i >> 8 term shifts each 256-byte run: byte 0 is seed, byte 256 is seed + 1, so the
    // 1024-byte blocks do not repeat every 256 bytes.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// came_at is kept as long as bytes; every byte from one read shares that read's stamp.
struct TimedBytes {
    Bytes bytes;
    std::vector<Clock::time_point> came_at;  // one a byte
};

// The tool's end of the line: the slave opened as a serial port, read the way
// the tool reads, a read ending 20 ms after the last byte or at its time limit.
class ToolSide {
public:
    // Non-blocking, so read and write return at once and all waiting is done with poll; a failed
    // open leaves fd_ negative.
    explicit ToolSide(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        EXPECT_GE(fd_, 0) << path;
    }
    ~ToolSide() {
        if (fd_ >= 0) close(fd_);
    }

    void send(const Bytes& frame) {
        // Nothing sent can come back sooner than this.
        sent_at_ = Clock::now();
        size_t done = 0;
        while (done < frame.size()) {
            ssize_t count = write(fd_, frame.data() + done, frame.size() - done);
            // EAGAIN means the line's buffer is full: wait up to 100 ms for room and try the rest
            // again.
            if (count < 0 && errno == EAGAIN) {
                pollfd fd{fd_, POLLOUT, 0};
                poll(&fd, 1, 100);
                continue;
            }
            // Any other error ends the send here, as the assertion returns from the method.
            ASSERT_GT(count, 0);
            done += static_cast<size_t>(count);
        }
    }

    // Reads until `count` bytes have come or `limit` has passed, noting when
    // each came: on a busy machine one read may take what two would on an idle one.
    TimedBytes read_bytes(size_t count, std::chrono::milliseconds limit) {
        TimedBytes line;
        const Clock::time_point end = Clock::now() + limit;
        // Stops once count bytes have come or limit has passed; one read may take more than count
        // bytes.
        for (Clock::time_point now = Clock::now(); line.bytes.size() < count && now < end; now = Clock::now()) {
            pollfd fd{fd_, POLLIN, 0};
            // The remaining time is rounded up so a fraction of a millisecond never becomes a zero
            // timeout that spins.
            poll(&fd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
            uint8_t buffer[2048];
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            // Errors, hang-up included, are retried until the limit; only read_reply notes a
            // hang-up.
            if (got <= 0) continue;
            line.bytes.insert(line.bytes.end(), buffer, buffer + got);
            line.came_at.insert(line.came_at.end(), static_cast<size_t>(got), Clock::now());
        }
        return line;
    }

    // Waits up to limit for the first byte, then ends 20 ms after the latest byte or at limit,
    // whichever comes first.
    Bytes read_reply(std::chrono::milliseconds limit = 300ms) {
        Bytes reply;
        Clock::time_point end = Clock::now() + limit;
        for (;;) {
            Clock::time_point now = Clock::now();
            // With a 300 ms limit and bytes at 10 ms and 25 ms, the read ends at 45 ms; a third
            // byte at 40 ms would push it to 60 ms.
            Clock::time_point deadline = reply.empty() ? end : std::min(end, last_byte_at_ + 20ms);
            if (now >= deadline) return reply;
            pollfd fd{fd_, POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
            uint8_t buffer[2048];
            ssize_t count = read(fd_, buffer, sizeof buffer);
            if (count > 0) {
                if (reply.empty()) first_byte_at_ = Clock::now();
                last_byte_at_ = Clock::now();
                reply.insert(reply.end(), buffer, buffer + count);
            } else if (count == 0 || (count < 0 && errno == EIO)) {
                hung_up_ = true;
                return reply;
            }
        }
    }

    // The send sets sent_at_ before any byte goes out, so latency includes the time to write the
    // request.
    Bytes exchange(const Bytes& request, std::chrono::milliseconds limit = 300ms) {
        send(request);
        return read_reply(limit);
    }

    bool hung_up() const { return hung_up_; }
    // From the start of the last send to the first byte of the last reply.
    Clock::duration reply_latency() const { return first_byte_at_ - sent_at_; }
    // Taken just before the first write of the last send.
    Clock::time_point sent_at() const { return sent_at_; }
    // When the first and the last byte of the last reply came.
    Clock::time_point first_byte_at() const { return first_byte_at_; }
    Clock::time_point last_byte_at() const { return last_byte_at_; }

private:
    // The slave's descriptor, closed by the destructor.
    int fd_;
    // Never cleared once set.
    bool hung_up_ = false;
    // first_byte_at_ and last_byte_at_ change only when a reply has bytes, so after an empty reply
    // they still hold the previous reply's times.
    Clock::time_point sent_at_{}, first_byte_at_{}, last_byte_at_{};
};

// lstat, so a link counts even when what it points to is gone.
bool exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// A full update of three 1024-byte blocks through a link the device makes in a folder, then the
// device's counts and flash.
TEST(SimulatedDevice, TakesAWholeUpdateThroughAPortFolderLink) {
    const PortFolder port_folder;
    const std::string& folder = port_folder.path();
    sim::SimulatedDevice device;
    std::string port = device.link_as_port(folder, 3);
    Bytes image = pattern(3 * 1024, 0x11);
    {
        ToolSide tool(port);
        Bytes link_reply = tool.exchange(probe());
        EXPECT_TRUE(is_valid(link_reply));
        // Offsets 0, 1024 and 2048, each block at BASE plus its offset.
        for (uint32_t offset = 0; offset < image.size(); offset += 1024) {
            Bytes data(image.begin() + offset, image.begin() + offset + 1024);
            EXPECT_TRUE(is_valid(tool.exchange(block(BASE + offset, data)))) << offset;
        }
        Bytes verify_reply = tool.exchange(query(BASE, static_cast<uint32_t>(image.size())));
        // Asserted first, since reported_crc reads bytes 11 and 12.
        ASSERT_GE(verify_reply.size(), 15u);
        EXPECT_TRUE(is_valid(verify_reply));
        EXPECT_EQ(reported_crc(verify_reply), crc_of(image));
        EXPECT_TRUE(is_valid(tool.exchange(reset_request())));
    }

    sim::DeviceStats stats = device.stats();
    // One probe, three blocks, one verify and one reset: 6 frames, none resent, out of order or
    // garbage.
    EXPECT_EQ(stats.frames, 6u);
    EXPECT_EQ(stats.probes, 1u);
    EXPECT_EQ(stats.blocks, 3u);
    EXPECT_EQ(stats.verifies, 1u);
    EXPECT_EQ(stats.resets, 1u);
    EXPECT_EQ(stats.resends + stats.out_of_order + stats.garbage_bytes, 0u);
    EXPECT_TRUE(device.flash_matches(image));
    EXPECT_EQ(device.written_flash(), image);

    device.stop();
    // Stopping the device removes the link it made.
    EXPECT_FALSE(exists(port));
}

TEST(SimulatedDevice, TellsResendsAndBlocksOutOfOrder) {
    sim::SimulatedDevice device;
    ToolSide tool(device.slave_path());
    Bytes data = pattern(16, 1);
    // The repeat at BASE is a resend, the jump to +32 is out of order, and after the reset BASE
    // starts again.
    for (const Bytes& request : {block(BASE, data), block(BASE, data), block(BASE + 32, data), reset_request(),
                                 block(BASE, data)}) {
        EXPECT_TRUE(is_valid(tool.exchange(request)));
    }
    sim::DeviceStats stats = device.stats();
    // Four blocks; the reset is counted apart from them.
    EXPECT_EQ(stats.blocks, 4u);
    EXPECT_EQ(stats.resends, 1u);
    EXPECT_EQ(stats.out_of_order, 1u);  // the jump to +32; the base after the reset is in order
}

TEST(SimulatedDevice, IgnoresABadChecksumAndFindsTheNextRequest) {
    sim::SimulatedDevice device;
    ToolSide tool(device.slave_path());
    Bytes damaged = probe();
    // Flipping a bit of the checksum's last byte makes the whole probe garbage, so no reply comes.
    damaged.back() ^= 0x01;
    EXPECT_TRUE(tool.exchange(damaged).empty());

    // Stray bytes, then a probe that arrives in two pieces.
    Bytes stray_then_probe{0x00, 0x2B};
    Bytes whole = probe();
    stray_then_probe.insert(stray_then_probe.end(), whole.begin(), whole.begin() + 5);
    tool.send(stray_then_probe);
    // The first five probe bytes alone must draw no reply within 50 ms.
    EXPECT_TRUE(tool.read_reply(50ms).empty());
    Bytes reply = tool.exchange(Bytes(whole.begin() + 5, whole.end()));
    EXPECT_TRUE(is_valid(reply));

    sim::DeviceStats stats = device.stats();
    EXPECT_EQ(stats.frames, 1u);
    EXPECT_EQ(stats.probes, 1u);
    // The 13 bytes of the damaged probe plus the 2 stray ones: 15.
    EXPECT_EQ(stats.garbage_bytes, damaged.size() + 2);
}

TEST(SimulatedDevice, RefusesRequestsOutsideItsFlash) {
    sim::SimulatedDevice device;
    ToolSide tool(device.slave_path());
    // 0xAB in place of 0x2B marks an exception reply, here with code 0x02, for both requests
    // below.
    Bytes illegal_address = sealed({UNIT, 0xAB, 0x02});
    // A block ending right at the base, wholly below the flash.
    EXPECT_EQ(tool.exchange(block(BASE - 1024, pattern(1024, 0))), illegal_address);
    // A query one byte longer than the flash.
    EXPECT_EQ(tool.exchange(query(BASE, sim::FLASH_SIZE + 1)), illegal_address);
    EXPECT_EQ(device.stats().out_of_range, 2u);
    // A refused block leaves the flash unwritten.
    EXPECT_TRUE(device.written_flash().empty());
}

// ---- Faults -------------------------------------------------------------

enum class Asked { PROBE, BLOCK, VERIFY };
// What the tool's first read should hold; TWO_PARTS and LATE also read again.
enum class Seen { NOTHING, EXCEPTION, PROPER_REPLY, CORRUPTED, WRONG_CRC, TWO_PARTS, LATE, NOISE, NOISE_THEN_REPLY };

// One fault table row: the device's faults, the request sent and what the tool should read.
struct FaultCase {
    const char* what;
    sim::FaultOptions faults;
    Asked asked;
    Seen seen;
};

// Test logs name the case instead of dumping its bytes.
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.what; }

// Starts from default fault options and lets each row set only the fields it needs.
sim::FaultOptions faults(const std::function<void(sim::FaultOptions&)>& set) {
    sim::FaultOptions options;
    set(options);
    return options;
}

// The block every fault, line and board test writes.
const Bytes kBlockData = pattern(1024, 0x5A);
// The verify query asks for a region never written: 1024 erased bytes.
const uint16_t kErasedCrc = crc_of(Bytes(1024, 0xFF));

// Each request is built afresh; a value outside the three gives an empty frame.
Bytes request_for(Asked asked) {
    switch (asked) {
        case Asked::PROBE: return probe();
        case Asked::BLOCK: return block(BASE, kBlockData);
        case Asked::VERIFY: return query(BASE, 1024);
    }
    return {};
}

class DeviceFault : public testing::TestWithParam<FaultCase> {};

TEST_P(DeviceFault, ShowsOnTheLine) {
    const FaultCase& fault = GetParam();
    sim::DeviceOptions options;
    options.faults = fault.faults;
    sim::SimulatedDevice device(options);
    ToolSide tool(device.slave_path());

    Bytes reply = tool.exchange(request_for(fault.asked));
    switch (fault.seen) {
        // A dropped reply leaves the 300 ms read empty.
        case Seen::NOTHING: EXPECT_TRUE(reply.empty()); break;
        // Exception code 0x01, for either a probe or a block.
        case Seen::EXCEPTION: EXPECT_EQ(reply, sealed({UNIT, 0xAB, 0x01})); break;
        // The exception fault leaves verify replies alone, so the verify still reports the erased
        // CRC.
        case Seen::PROPER_REPLY:
            ASSERT_TRUE(is_valid(reply));
            EXPECT_EQ(reported_crc(reply), kErasedCrc);
            break;
        // The reply keeps its 9-byte length but no longer ends in its own checksum.
        case Seen::CORRUPTED:
            EXPECT_EQ(reply.size(), 9u);  // the probe reply's length
            EXPECT_FALSE(is_valid(reply));
            break;
        case Seen::WRONG_CRC:
            ASSERT_TRUE(is_valid(reply));
            // A well-formed reply whose CRC field is not the erased region's.
            EXPECT_NE(reported_crc(reply), kErasedCrc);
            break;
        case Seen::TWO_PARTS: {
            // The first read stops 20 ms after the first part, so it must be incomplete; the
            // second read completes it.
            EXPECT_FALSE(is_valid(reply));
            Bytes rest = tool.read_reply();
            EXPECT_FALSE(rest.empty());
            reply.insert(reply.end(), rest.begin(), rest.end());
            EXPECT_TRUE(is_valid(reply));
            break;
        }
        case Seen::LATE:
            // A 500 ms delay outlasts the default 300 ms read, which comes back empty; the reply
            // arrives within the next 2 s.
            EXPECT_TRUE(reply.empty());
            EXPECT_TRUE(is_valid(tool.read_reply(2s)));
            break;
        case Seen::NOISE:
            // The read holds only the noise burst, no reply.
            EXPECT_EQ(reply.size(), fault.faults.noise_burst_bytes);
            EXPECT_FALSE(is_valid(reply));
            break;
        case Seen::NOISE_THEN_REPLY: {
            const size_t noise = fault.faults.noise_before_replies;
            // The 8 noise bytes come first in the same read, then the 9-byte probe reply.
            ASSERT_EQ(reply.size(), noise + 9);  // the probe reply's length
            EXPECT_TRUE(is_valid(Bytes(reply.begin() + static_cast<std::ptrdiff_t>(noise), reply.end())));
            break;
        }
    }

    // Whatever became of the reply, the request itself was carried out.
    EXPECT_TRUE(device.wait_until(
        [](const sim::DeviceStats& stats) { return stats.probes + stats.blocks + stats.verifies == 1; }, 1s));
    // A dropped, refused or damaged acknowledgement still leaves the block in flash.
    if (fault.asked == Asked::BLOCK) {
        EXPECT_TRUE(device.flash_matches(kBlockData));
    }
}

const FaultCase kFaultCases[] = {
    {"dropped probe reply", faults([](auto& f) { f.drop = 1; }), Asked::PROBE, Seen::NOTHING},
    {"dropped block acknowledgement", faults([](auto& f) { f.drop = 1; }), Asked::BLOCK, Seen::NOTHING},
    {"exception for a probe", faults([](auto& f) { f.exception = 1; }), Asked::PROBE, Seen::EXCEPTION},
    {"exception for a block", faults([](auto& f) { f.exception = 1; }), Asked::BLOCK, Seen::EXCEPTION},
    {"verify keeps its reply under exceptions", faults([](auto& f) { f.exception = 1; }), Asked::VERIFY,
     Seen::PROPER_REPLY},
    {"corrupted reply", faults([](auto& f) { f.corrupt = 1; }), Asked::PROBE, Seen::CORRUPTED},
    {"wrong verify crc", faults([](auto& f) { f.wrong_verify_crc = true; }), Asked::VERIFY, Seen::WRONG_CRC},
    {"split reply", faults([](auto& f) { f.split = 1; }), Asked::PROBE, Seen::TWO_PARTS},
    {"delayed reply",
     faults([](auto& f) {
         // Longer than the 300 ms first read, shorter than the 2 s second one.
         f.delay = 1;
         f.delay_time = 500ms;
     }),
     Asked::PROBE, Seen::LATE},
    {"delayed first block",
     faults([](auto& f) {
         // The same delay applied to the first block's acknowledgement.
         f.delay_block = 1;
         f.delay_time = 500ms;
     }),
     Asked::BLOCK, Seen::LATE},
    {"noise for a probe",
     faults([](auto& f) {
         f.noise_bursts = 1;
         // Eight bytes, which is the whole first read in the NOISE case.
         f.noise_burst_bytes = 8;
     }),
     Asked::PROBE, Seen::NOISE},
    {"noise before a reply", faults([](auto& f) { f.noise_before_replies = 8; }), Asked::PROBE,
     Seen::NOISE_THEN_REPLY},
};

INSTANTIATE_TEST_SUITE_P(Table, DeviceFault, testing::ValuesIn(kFaultCases), case_name<FaultCase>);

// ---- What the tool's side reads --------------------------------------------

Bytes probe_reply() { return sealed({UNIT, 0x2B, 0xF6, 0xFF, 0xFF, 0xFF, 0xFF}); }

// An acknowledgement echoes the block's address and length: 9 bytes before the checksum, 11 in
// all.
Bytes block_acknowledgement(uint32_t address, uint16_t length) {
    Bytes frame{UNIT, 0x2B, 0xF5};
    put_be(frame, address, 4);
    put_be(frame, length, 2);
    return sealed(frame);
}

// The exception reply for a given code, as the tool sees it.
Bytes exception(uint8_t code) { return sealed({UNIT, 0xAB, code}); }

Bytes joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The half-open range [first, end).
Bytes slice(const Bytes& bytes, size_t first, size_t end) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// Expected device counts after one request.
struct Counts {
    uint64_t carried_out;  // requests that took effect
    // Request bytes sent back to the tool as echo.
    uint64_t echoed_bytes;
    uint64_t replies_sent_twice;
    // Requests answered with an exception, whether or not carried out.
    uint64_t refused;
};

struct LineCase {
    const char* what;
    sim::DeviceOptions options;
    Bytes request;
    std::vector<Bytes> reads;  // what each read returns, a read ending 20 ms after its last byte
    Counts counts;
};

void PrintTo(const LineCase& line, std::ostream* out) { *out << line.what; }

// Starts from default device options and lets each row set only what it changes.
sim::DeviceOptions device(const std::function<void(sim::DeviceOptions&)>& set) {
    sim::DeviceOptions options;
    set(options);
    return options;
}

class DeviceLine : public testing::TestWithParam<LineCase> {};

TEST_P(DeviceLine, ToolReads) {
    const LineCase& line = GetParam();
    sim::SimulatedDevice device(line.options);
    ToolSide tool(device.slave_path());

    tool.send(line.request);
    // Each expected read uses the default 300 ms limit and ends 20 ms after its last byte, so a
    // split shows as two reads.
    for (size_t i = 0; i < line.reads.size(); ++i) EXPECT_EQ(tool.read_reply(), line.reads[i]) << "read " << i;
    // A further 100 ms of silence proves nothing extra was sent.
    EXPECT_TRUE(tool.read_reply(100ms).empty());

    sim::DeviceStats stats = device.stats();
    // Carried out counts resets too, unlike the fault suite.
    EXPECT_EQ(stats.probes + stats.blocks + stats.verifies + stats.resets, line.counts.carried_out);
    EXPECT_EQ(stats.echoed_bytes, line.counts.echoed_bytes);
    EXPECT_EQ(stats.replies_sent_twice, line.counts.replies_sent_twice);
    EXPECT_EQ(stats.refused, line.counts.refused);
}

const Bytes kBlockRequest = block(BASE, kBlockData);

// Echo before the reply gives one 22-byte read, the 13-byte probe then the 9-byte reply; with echo
// only, the probe alone comes back and nothing is carried out.
const LineCase kLineCases[] = {
    {"echo then reply", device([](auto& d) { d.echo = sim::Echo::AndDevice; }), probe(),
     {joined(probe(), probe_reply())}, {1, 13, 0, 0}},
    {"loopback plug echoes and nothing answers", device([](auto& d) { d.echo = sim::Echo::Only; }), probe(),
     {probe()}, {0, 13, 0, 0}},
    {"reply sent twice", device([](auto& d) { d.faults.answer_twice = true; }), probe(),
     {joined(probe_reply(), probe_reply())}, {1, 0, 1, 0}},
    {"reply split after byte 3", device([](auto& d) { d.faults.reply_split_at = 3; }), probe(),
     {slice(probe_reply(), 0, 3), slice(probe_reply(), 3, probe_reply().size())}, {1, 0, 0, 0}},
    {"block refused as a server device failure and not written",
     device([](auto& d) {
         // The refused block's exception reply carries code 4, and the block is neither carried
         // out nor written.
         d.faults.refuse_blocks = 1;
         d.faults.exception_code = 4;
     }),
     kBlockRequest, {exception(4)}, {0, 0, 0, 1}},
    {"probe refused", device([](auto& d) { d.faults.refuse = 1; }), probe(), {exception(1)}, {0, 0, 0, 1}},
    {"block carried out under an exception of a chosen code",
     device([](auto& d) {
         // The block is carried out, yet answered with an exception of code 6, so carried out and
         // refused are both 1.
         d.faults.exception = 1;
         d.faults.exception_code = 6;
     }),
     kBlockRequest, {exception(6)}, {1, 0, 0, 1}},
};

INSTANTIATE_TEST_SUITE_P(Table, DeviceLine, testing::ValuesIn(kLineCases), case_name<LineCase>);

TEST(SimulatedDevice, PacedEchoThenAcknowledgementNoEarlierThanAskedFor) {
    sim::DeviceOptions options;
    // Paced: bytes take their wire time at the line speed.
    options.paced = true;
    options.echo = sim::Echo::AndDevice;
    options.flash_write_time = 50ms;
    sim::SimulatedDevice device(options);
    ToolSide tool(device.slave_path());
    const Bytes request = block(BASE, kBlockData);

    // The expected line is the 1035-byte echo followed by the 11-byte acknowledgement.
    const Bytes acknowledgement = block_acknowledgement(BASE, 1024);
    Bytes expected = request;
    expected.insert(expected.end(), acknowledgement.begin(), acknowledgement.end());

    tool.send(request);
    const TimedBytes line = tool.read_bytes(expected.size(), 2s);
    ASSERT_EQ(line.bytes, expected) << "the echo, then the acknowledgement";
    // Index 1034 is the echo's last byte, 1035 the acknowledgement's first.
    const Clock::time_point echo_end = line.came_at[request.size() - 1];
    const Clock::time_point acknowledgement_start = line.came_at[request.size()];
    // 1035 bytes of 11 bits at 115200 baud take 98.8 ms, then the flash write
    // 50 ms. Counted from the send, since a late read makes the echo look late too.
    EXPECT_GE(echo_end - tool.sent_at(), 98ms);
    // The flash write's 50 ms less a few milliseconds, added to the request's wire time.
    EXPECT_GE(acknowledgement_start - tool.sent_at(), 98ms + 45ms);
    EXPECT_LT(acknowledgement_start - echo_end, 250ms);
    // The stats report the write time that was asked for.
    EXPECT_EQ(device.stats().flash_write_time, 50ms);
}

TEST(SimulatedDevice, PluggedInLateIsDeafThenChattersThenAnswers) {
    sim::DeviceOptions options;
    options.faults.power_on_delay = 300ms;
    options.faults.power_on_noise = 16;
    sim::SimulatedDevice device(options);
    ToolSide tool(device.slave_path());

    Clock::time_point first_probe = Clock::now();
    // This probe falls inside the 300 ms power-on delay and is never heard.
    EXPECT_TRUE(tool.exchange(probe(), 100ms).empty());
    // The 16 power-on noise bytes, read once the delay ends.
    Bytes noise = tool.read_reply(2s);
    EXPECT_GE(Clock::now() - first_probe, 300ms);
    EXPECT_EQ(noise.size(), 16u);
    EXPECT_TRUE(is_valid(tool.exchange(probe())));

    sim::DeviceStats stats = device.stats();
    // The first probe's 13 bytes went unheard; only the second is counted.
    EXPECT_EQ(stats.unheard_bytes, 13u);
    EXPECT_EQ(stats.probes, 1u);
}

TEST(SimulatedDevice, DiesAfterItsBlocksAndHangsUp) {
    sim::DeviceOptions options;
    // After its second block the device hangs up its end.
    options.faults.die_after_blocks = 2;
    sim::SimulatedDevice device(options);
    ToolSide tool(device.slave_path());
    // Two-second limits, so slow acknowledgements are not mistaken for the hang-up.
    EXPECT_TRUE(is_valid(tool.exchange(block(BASE, kBlockData), 2s)));
    EXPECT_TRUE(is_valid(tool.exchange(block(BASE + 1024, kBlockData), 2s)));
    // The read ends because the far end hung up, not at its 3 s limit.
    EXPECT_TRUE(tool.read_reply(3s).empty());
    EXPECT_TRUE(tool.hung_up());
    EXPECT_TRUE(device.hung_up());
    EXPECT_EQ(device.stats().blocks, 2u);
}

TEST(SimulatedDevice, PacedBlockTakesItsTimeOnTheWire) {
    sim::DeviceOptions options;
    options.paced = true;
    sim::SimulatedDevice device(options);
    ToolSide tool(device.slave_path());
    // The 1035-byte request alone takes 98.8 ms on a paced line.
    Bytes reply = tool.exchange(block(BASE, kBlockData), 1s);
    EXPECT_TRUE(is_valid(reply));
    // 1035 bytes of 11 bits at 115200 baud take 98.8 ms.
    EXPECT_GE(tool.reply_latency(), 98ms);
    // The upper bound keeps pacing from adding much beyond the wire time.
    EXPECT_LT(tool.reply_latency(), 250ms);
}

// ---- The program ----------------------------------------------------------

// ---- A line of boards ------------------------------------------------------

// One board's whole update of a single block: true when every reply was proper
// and the verify reply carried the block's CRC.
bool update_one_block(ToolSide& tool) {
    // && skips the block when the probe reply is invalid; the verify is sent either way.
    bool proper = is_valid(tool.exchange(probe())) && is_valid(tool.exchange(block(BASE, kBlockData)));
    Bytes verify_reply = tool.exchange(query(BASE, 1024));
    proper = proper && is_valid(verify_reply) && reported_crc(verify_reply) == crc_of(kBlockData);
    // The reset goes first in the expression so it is always sent, even after a failed step.
    return is_valid(tool.exchange(reset_request())) && proper;
}

// Probes every 20 ms until one is answered; the time it took, or `limit` when none was.
Clock::duration until_answered(ToolSide& tool, std::chrono::milliseconds limit) {
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < limit) {
        // Each probe waits at most 20 ms for its first byte.
        if (is_valid(tool.exchange(probe(), 20ms))) return Clock::now() - start;
    }
    // Exactly limit, so a caller can test that nothing answered with an equality.
    return limit;
}

TEST(BoardLine, ResetBoardsLeaveAFailingOneStaysUntilTakenOffAndTheLastLeavesTheLineQuiet) {
    sim::DeviceOptions options;
    // Three boards, 300 ms to swap one in after a reset, 600 ms before a failing board is taken
    // off, board 2 failing.
    options.line.boards = 3;
    options.line.swap_time = 300ms;
    options.line.take_off_time = 600ms;
    options.line.failing = {2};
    sim::SimulatedDevice device(options);
    ToolSide tool(device.slave_path());

    ASSERT_TRUE(update_one_block(tool));
    // Gone with its reset: the next board answers only after the swap.
    Clock::duration quiet = until_answered(tool, 2000ms);
    // The 300 ms swap, less some slack for timing.
    EXPECT_GE(quiet, 250ms);
    EXPECT_LT(quiet, 1500ms);

    // The failing board refuses its block, yet answers probes until taken off.
    const Clock::time_point refused_at = Clock::now();
    // The failing board refuses its block with exception 0x01.
    EXPECT_EQ(tool.exchange(block(BASE, kBlockData)), exception(0x01));
    EXPECT_TRUE(is_valid(tool.exchange(probe())));
    ASSERT_TRUE(device.wait_for_boards_gone(2, 3000ms));
    // The 600 ms take-off, less some slack.
    EXPECT_GE(Clock::now() - refused_at, 550ms);
    // Between take-off and the next board's arrival the line is silent.
    EXPECT_TRUE(tool.exchange(probe()).empty());

    until_answered(tool, 2000ms);
    EXPECT_TRUE(update_one_block(tool));
    ASSERT_TRUE(device.wait_for_boards_gone(3, 1000ms));
    // With three boards gone nothing answers, so the full 800 ms comes back.
    EXPECT_EQ(until_answered(tool, 800ms), 800ms);  // no fourth board

    std::vector<sim::BoardRecord> boards = device.boards();
    ASSERT_EQ(boards.size(), 3u);
    for (const sim::BoardRecord& board : boards) {
        // Only board 2 was taken off; it never reset and nothing was written to it.
        const bool failing = board.number == 2;
        EXPECT_EQ(board.taken_off, failing) << board.number;
        EXPECT_EQ(board.stats.resets, failing ? 0u : 1u) << board.number;
        EXPECT_EQ(board.written, failing ? Bytes{} : kBlockData) << board.number;
    }
}

TEST(BoardLine, ABoardFailingOnceReportsAWrongCrcToItsFirstTryOnly) {
    sim::DeviceOptions options;
    options.line.boards = 2;
    options.line.failing_once = {1};
    sim::SimulatedDevice device(options);
    ToolSide tool(device.slave_path());
    // The same board twice: the first verify's CRC is wrong, the second is right.
    for (bool first_try : {true, false}) {
        EXPECT_TRUE(is_valid(tool.exchange(block(BASE, kBlockData))));
        Bytes verify_reply = tool.exchange(query(BASE, 1024));
        ASSERT_TRUE(is_valid(verify_reply));
        EXPECT_EQ(reported_crc(verify_reply) == crc_of(kBlockData), !first_try);
    }
    EXPECT_TRUE(is_valid(tool.exchange(reset_request())));
    // The reset sends board 1 away, and board 2 comes in its place.
    ASSERT_TRUE(device.wait_for_boards_gone(1, 1000ms));
    // The next board is not one that fails.
    until_answered(tool, 1000ms);
    EXPECT_TRUE(update_one_block(tool));
}

// A spawned program and the read end of the pipe on its standard output.
struct ProgramRun {
    pid_t pid = -1;
    int output = -1;  // the child's standard output
};

ProgramRun start_program(std::vector<std::string> arguments) {
    // The program's path goes in as argv[0] and is the path spawned.
    arguments.insert(arguments.begin(), DFUT_SIM_PROGRAM);
    std::vector<char*> argv;
    // data() gives writable pointers into arguments, which outlives the spawn.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes into the pipe and its standard error to /dev/null; it
    // closes its copy of the read end.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ProgramRun run;
    EXPECT_EQ(posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the pipe reaches end of file once the child exits.
    close(pipe_ends[1]);
    run.output = pipe_ends[0];
    return run;
}

// Up to and without the newline, or everything until the pipe closes.
std::string read_output(int fd, bool first_line_only) {
    std::string text;
    char c;
    // One byte at a time, so reading the first line takes nothing past its newline and leaves the
    // rest for a later read.
    while (read(fd, &c, 1) == 1) {
        if (first_line_only && c == '\n') break;
        text += c;
    }
    return text;
}

int exit_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 when the child did not exit normally, so 0 after SIGTERM means the program caught the
    // signal and exited.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DfutSimProgram, ServesThroughItsLinkUntilTerminated) {
    const PortFolder port_folder;
    const std::string& folder = port_folder.path();
    std::string port = folder + "/com7";
    std::string flash_out = folder + "/flash.bin";
    ProgramRun run = start_program({"--link", port, "--flash-out", flash_out});
    // The program's first output line is the slave's path.
    std::string slave = read_output(run.output, true);
    // rfind at position 0 tests for the prefix.
    EXPECT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;

    char target[256] = {};
    // readlink writes no terminator; reading at most sizeof - 1 bytes keeps the last zero in
    // place.
    EXPECT_GT(readlink(port.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(slave, target);
    {
        ToolSide tool(port);
        EXPECT_TRUE(is_valid(tool.exchange(block(BASE, kBlockData))));
    }

    // The summary is written only after termination.
    kill(run.pid, SIGTERM);
    std::string summary = read_output(run.output, false);
    EXPECT_EQ(exit_status(run.pid), 0);
    close(run.output);
    EXPECT_NE(summary.find("blocks: 1\n"), std::string::npos) << summary;
    // The program removes its link on the way out.
    EXPECT_FALSE(exists(port));

    std::ifstream saved(flash_out, std::ios::binary);
    // The flash file holds just the written block.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(saved), {}), kBlockData);
    unlink(flash_out.c_str());
}

std::string reported_line(uint32_t length, uint16_t crc) {
    char line[80];
    // The base in this format must stay equal to BASE.
    std::snprintf(line, sizeof line, "reported: %u bytes from 0x08004000, CRC 0x%04x\n", length, crc);
    return line;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Searching from at + 1 counts overlapping occurrences as well.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(DfutSimProgram, StartsWithAFlashFileAndSumsUpTheCrcsItReported) {
    const PortFolder port_folder;
    const std::string& folder = port_folder.path();
    std::string flash_in = folder + "/flash-in.bin";
    const Bytes content = pattern(100, 0x33);
    std::ofstream(flash_in, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), 100);
    // The 2.5 comes back in the summary as a 2.500 ms flash write time.
    ProgramRun run = start_program({"--flash-in", flash_in, "--reply-at", "2.5"});
    std::string slave = read_output(run.output, true);

    // The file's 100 bytes, erased flash up to the block at 1024, then the block.
    Bytes flash = joined(joined(content, Bytes(924, 0xFF)), kBlockData);
    {
        ToolSide tool(slave);
        // The probe reply carries the first four bytes of the loaded flash.
        EXPECT_EQ(tool.exchange(probe()), sealed({UNIT, 0x2B, 0xF6, content[0], content[1], content[2], content[3]}));
        EXPECT_TRUE(is_valid(tool.exchange(block(BASE + 1024, kBlockData))));
        // 2048 is asked twice; the summary must report it once.
        for (uint32_t length : {2048u, 100u, 2048u}) {
            Bytes reply = tool.exchange(query(BASE, length));
            ASSERT_TRUE(is_valid(reply)) << length;
            EXPECT_EQ(reported_crc(reply), crc_of(slice(flash, 0, length))) << length;
        }
    }

    kill(run.pid, SIGTERM);
    std::string summary = read_output(run.output, false);
    EXPECT_EQ(exit_status(run.pid), 0);
    close(run.output);
    // Each region once, however often it was asked about.
    EXPECT_EQ(occurrences(summary, reported_line(2048, crc_of(flash))), 1u) << summary;
    EXPECT_EQ(occurrences(summary, reported_line(100, crc_of(content))), 1u) << summary;
    EXPECT_NE(summary.find("flash write time: 2.500 ms\n"), std::string::npos) << summary;
    unlink(flash_in.c_str());
}

TEST(DfutSimProgram, KeepsEachBoardsFlashInItsOwnFile) {
    const PortFolder port_folder;
    const std::string flash_out = port_folder.path() + "/flash";
    // Two boards with a 50 ms swap, each saving its flash to the given path with its number
    // appended.
    ProgramRun run = start_program({"--boards", "2", "--swap-ms", "50", "--flash-out", flash_out});
    {
        ToolSide tool(read_output(run.output, true));
        EXPECT_TRUE(update_one_block(tool));
        // Waits for board 2 to answer after board 1's reset.
        until_answered(tool, 1000ms);
        // Board 2 gets a block but no reset, so it is still on the line at termination.
        EXPECT_TRUE(is_valid(tool.exchange(block(BASE, kBlockData))));
    }
    kill(run.pid, SIGTERM);
    std::string summary = read_output(run.output, false);
    EXPECT_EQ(exit_status(run.pid), 0);
    close(run.output);
    EXPECT_NE(summary.find("boards: 2\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("board 1: probes 1, blocks 1, refused 0, verifies 1, written 1024 bytes"), std::string::npos)
        << summary;
    // Board 1's line ends with its reset, and board 2's line follows it.
    EXPECT_NE(summary.find(", reset\nboard 2:"), std::string::npos) << summary;
    EXPECT_NE(summary.find(", on the line\n"), std::string::npos) << summary;
    // The files are the given path with .1 and .2 appended, each holding the one block written to
    // that board.
    for (const char* board : {".1", ".2"}) {
        std::ifstream saved(flash_out + board, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(saved), {}), kBlockData) << board;
        unlink((flash_out + board).c_str());
    }
}

TEST(DfutSimProgram, RejectsABadOptionWithStatus2) {
    for (const char* bad : {"--drop", "--exception-code", "--no-such-option", "--failing-boards"}) {
        // Each option is given the argument 1.5.
        ProgramRun run = start_program({bad, "1.5"});
        // A rejected option writes nothing to standard output.
        EXPECT_EQ(read_output(run.output, false), "") << bad;
        EXPECT_EQ(exit_status(run.pid), 2) << bad;
        close(run.output);
    }
}

}  // namespace
