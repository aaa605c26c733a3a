// dfut-cli against lines and devices that answer badly: a paced simulated
// device on a real pty, a three-block image, and per case the exit status,
// the result line and what the device's flash holds afterwards.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "protocol/crc16_modbus.h"
#include "sim/simulated_device.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/cli_process.h"

namespace {

// The image file holds 3000 bytes, which dfut-cli pads to three 1024-byte blocks: 3072 bytes. That
// is the figure UPDATED expects and the length image_crc covers.
constexpr int IMAGE_BYTES = 3000;
constexpr int IMAGE_BLOCKS = 3;

// One parametrized run: the simulated device's faults, the limits given to dfut-cli, and what must
// hold once it exits.
struct HostileCase {
    std::string what;
    sim::DeviceOptions device;
    std::vector<std::string> limits;  // options before the image and the port
    int status;
    std::string result;  // the last line on standard error after "dfut-cli: ", a regular expression
    int flash_blocks;    // the image's blocks that the device's flash holds, from the base
};

// Lets googletest print a case by its name rather than by its fields.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.what; }

// Pacing is switched on before `set` runs, so every case gets a paced device unless its own setter
// turns pacing off again.
sim::DeviceOptions paced(const std::function<void(sim::DeviceOptions&)>& set) {
    sim::DeviceOptions options;
    options.paced = true;
    set(options);
    return options;
}

// The byte at i is (i * 13 + 5) mod 256, so neighbouring bytes differ and a block written in the
// wrong place changes the flash. The test writes its file from this and compares the flash against
// it.
sim::Bytes image_bytes() {
    sim::Bytes bytes(IMAGE_BYTES);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    return bytes;
}

// The CRC is computed over the image padded with zeros to the end of its third block, the same
// bytes a raw binary file reaches the device as. "0x" and four hex digits plus the terminator fit
// in the eight chars.
std::string image_crc() {
    sim::Bytes padded = image_bytes();
    padded.resize(IMAGE_BLOCKS * 1024, 0);
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", crc16_modbus(padded.data(), static_cast<int32_t>(padded.size())));
    return text;
}

// A regular expression: com4 is the port that link_as_port(…, 4) provides, and the time must be
// written with one decimal.
const std::string UPDATED = "updated the device on com4: 3072 bytes sent in [0-9]+\\.[0-9] s, CRC " + image_crc() +
                            " verified, device reset";
// The "1 s" matches the "--link-timeout 1" that the echo-only case passes; the brackets and
// question mark are escaped for regex matching.
const std::string LINK_ONLY_ECHOES =
    "no answer from the device on com4 within 1 s: the line returns what is sent and nothing else answers \\(an "
    "RS-485 adapter with no device, or a loopback\\); is the device connected and powered up\\?";

// A case the run must survive: exit status 0, the UPDATED line, and all three blocks in flash,
// with no limits added.
HostileCase completes(const std::string& what, const sim::DeviceOptions& device) {
    return HostileCase{what, device, {}, 0, UPDATED, IMAGE_BLOCKS};
}

std::vector<HostileCase> hostile_cases() {
    std::vector<HostileCase> cases;
    // Every reply of the run (5 to 15 bytes) cut in two, 40 ms apart, at each of its bytes.
    for (size_t at = 1; at <= 14; ++at) {
        cases.push_back(completes("split_at_" + std::to_string(at), paced([&](auto& d) { d.faults.reply_split_at = at; })));
    }
    // Acknowledgements still arriving 100 ms after the window's read of them began.
    for (const double ms : {10.4, 10.8}) {
        // The name carries the time in tenths of a millisecond, so 10.4 ms gives
        // across_a_read_end_104. Test names cannot hold a dot.
        cases.push_back(completes("across_a_read_end_" + std::to_string(static_cast<int>(ms * 10)),
                                  paced([&](auto& d) {
                                      d.flash_write_time = std::chrono::microseconds(static_cast<int>(ms * 1000));
                                  })));
    }
    cases.push_back(completes("noise_before_every_reply", paced([](auto& d) { d.faults.noise_before_replies = 24; })));
    cases.push_back(completes("echo_with_a_device", paced([](auto& d) { d.echo = sim::Echo::AndDevice; })));
    cases.push_back(completes("every_reply_twice", paced([](auto& d) { d.faults.answer_twice = true; })));
    cases.push_back(completes("echo_and_every_reply_twice", paced([](auto& d) {
                                  d.echo = sim::Echo::AndDevice;
                                  d.faults.answer_twice = true;
                              })));
    // With only an echo, the probe gets its own bytes back. One second of link timeout keeps the
    // wait short; the run exits 3 and nothing is written.
    cases.push_back(HostileCase{"echo_without_a_device", paced([](auto& d) { d.echo = sim::Echo::Only; }),
                                {"--link-timeout", "1"}, 3, LINK_ONLY_ECHOES, 0});
    // Bytes come for every probe, never a frame: told as bytes, not as silence.
    cases.push_back(HostileCase{"every_reply_garbled", paced([](auto& d) { d.faults.corrupt = 1.0; }),
                                {"--link-timeout", "1"},
                                3,
                                "no answer from the device on com4 within 1 s: [1-9][0-9]* bytes came, none of them "
                                "an answer \\(another device, speed or protocol on the line, or noise\\); is this "
                                "the device's port\\?",
                                0});
    // It takes block 1, then only repeats its acknowledgement.
    cases.push_back(HostileCase{"old_acknowledgement_repeated",
                                paced([](auto& d) { d.faults.stop_reading_after_blocks = 1; }),
                                {"--stall-timeout", "1"},
                                3,
                                "the device stopped answering at block 2 of 3 \\(0x8004400\\); check its cable and "
                                "power, then run dfut-cli again",
                                1});
    // Every block request is refused with exception 4. dfut-cli gives up on block 1 after three
    // refusals, so the flash holds none of the image.
    cases.push_back(HostileCase{"every_block_refused", paced([](auto& d) {
                                    d.faults.refuse_blocks = 1;
                                    d.faults.exception_code = 4;
                                }),
                                {},
                                3,
                                "the device refused block 1 of 3 \\(0x8004000\\) 3 times, with exception 04 \\(server "
                                "device failure\\); check that it takes this update; 2 requests sent again \\(2 "
                                "refused\\)",
                                0});
    cases.push_back(HostileCase{"every_request_refused", paced([](auto& d) { d.faults.refuse = 1; }),
                                {},
                                3,
                                "the device refused the link probe on com4 3 times, with exception 01 \\(illegal "
                                "function\\); check that it takes this update",
                                0});
    // The same refusal counts as "every_block_refused" even though each refusal arrives twice: a
    // duplicate reply adds no resend and no count. The exception code is 01 here because none is
    // set.
    cases.push_back(HostileCase{"every_block_refused_and_each_refusal_twice", paced([](auto& d) {
                                    d.faults.refuse_blocks = 1;
                                    d.faults.answer_twice = true;
                                }),
                                {},
                                3,
                                "the device refused block 1 of 3 \\(0x8004000\\) 3 times, with exception 01 "
                                "\\(illegal function\\); check that it takes this update; 2 requests sent again \\(2 "
                                "refused\\)",
                                0});
    // The reset's replies lost or garbled now and then: the reset goes again
    // 0.1 s later, counted by why.
    cases.push_back(HostileCase{"reset_replies_lost", paced([](auto& d) {
                                    // The drops hit only replies to the reset, so every block goes
                                    // through and the flash ends full. Only the tail after UPDATED
                                    // reports the resends.
                                    d.faults.only_replies_to = sim::RequestKind::RESET;
                                    d.faults.drop = 0.7;
                                }),
                                {},
                                0,
                                UPDATED + "; [1-9][0-9]* requests? sent again \\([1-9][0-9]* no reply in time\\)",
                                IMAGE_BLOCKS});
    cases.push_back(HostileCase{"reset_replies_garbled", paced([](auto& d) {
                                    d.faults.only_replies_to = sim::RequestKind::RESET;
                                    d.faults.corrupt = 0.7;
                                }),
                                {},
                                0,
                                UPDATED + "; [1-9][0-9]* requests? sent again \\([1-9][0-9]* reply unreadable\\)",
                                IMAGE_BLOCKS});
    // Refused now and then, never three times running: sent again until taken.
    cases.push_back(HostileCase{"some_blocks_refused", paced([](auto& d) { d.faults.refuse_blocks = 0.4; }),
                                {},
                                0,
                                UPDATED + "; [1-9][0-9]* requests? sent again \\([1-9][0-9]* refused\\)",
                                IMAGE_BLOCKS});
    return cases;
}

// Each instance gets its own port folder from CliTest and its case from GetParam().
class HostileReplies : public CliTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileReplies, EndAsTheDeviceAnsweredAndNoSooner) {
    const HostileCase& hostile = GetParam();
    const std::string path = port_folder + "/app.bin";
    const sim::Bytes image = image_bytes();
    // Only the unpadded 3000 bytes go into the file; padding to whole blocks is left to dfut-cli.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), IMAGE_BYTES);
    sim::SimulatedDevice device(hostile.device);
    device.link_as_port(port_folder, 4);

    std::vector<std::string> arguments = hostile.limits;
    // The case's limits come first and the image and port last, as the HostileCase comment on
    // limits requires.
    arguments.insert(arguments.end(), {"-q", "-i", path, "com4"});
    const CliResult run = run_cli(arguments, port_folder);
    // The device is stopped after dfut-cli exits and before its flash is read, so no write can
    // still be landing during the comparison.
    device.stop();

    EXPECT_EQ(run.status, hostile.status) << run.err;
    // regex_match must cover the whole last line, so a result followed by extra text fails.
    EXPECT_TRUE(std::regex_match(last_line(run.err), std::regex("dfut-cli: " + hostile.result))) << run.err;
    sim::Bytes held = image;
    // The expected flash is the image cut or zero-padded to flash_blocks blocks. With 3 blocks
    // that is the 3000 bytes plus 72 zeros, with 1 the first 1024 bytes, and with 0 nothing.
    held.resize(static_cast<size_t>(hostile.flash_blocks) * 1024, 0);
    EXPECT_EQ(device.written_flash(), held);
}

// On a paced line a reply trickles in over several reads; the trace still
// shows it as the window's one read would.
TEST_F(CliTest, TheLinkTraceShowsTheProbeReplyWholeOnAPacedLine) {
    const std::string path = port_folder + "/app.bin";
    const sim::Bytes image = image_bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), IMAGE_BYTES);
    // Pacing alone, with no faults, so the probe reply comes in over several reads.
    sim::SimulatedDevice device(paced([](auto&) {}));
    device.link_as_port(port_folder, 4);

    // With -v, the link trace goes to standard output; the test expects the probe reply there on
    // one RX line between the contact messages.
    const CliResult run = run_cli({"-v", "-i", path, "com4"}, port_folder);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("CONTACTING...\nRX: 04 2b f6 ff ff ff ff 91 5a\nREMOTE DEVICE LINK ESTABLISHED\n"),
              std::string::npos)
        << run.out;
}

// Each test is named by its case's `what`. These names keep to letters, digits and underscores, as
// googletest test names must.
INSTANTIATE_TEST_SUITE_P(Lines, HostileReplies, testing::ValuesIn(hostile_cases()),
                         [](const testing::TestParamInfo<HostileCase>& info) { return info.param.what; });

}  // namespace
