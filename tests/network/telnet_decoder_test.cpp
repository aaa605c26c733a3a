// The Telnet decoder: data, IAC pairs, option commands and subnegotiations,
// with the bytes cut at every place a TCP segment may end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/telnet_codes.h"
#include "network/telnet_decoder.h"

// Beside the types, where the comparisons of vectors find them.
bool operator==(const TelnetCommand& a, const TelnetCommand& b) {
    // Two commands are equal when both verb and option match, and two subnegotiations when their
    // options and every byte in order match.
    return a.verb == b.verb && a.option == b.option;
}
bool operator==(const TelnetSubnegotiation& a, const TelnetSubnegotiation& b) {
    return a.option == b.option && a.bytes == b.bytes;
}

namespace {

using Bytes = std::vector<uint8_t>;
using namespace telnet;

// One stream, with the data, commands and subnegotiations it must decode to, each in arrival
// order. These expectations have to hold for every way the stream is cut.
struct DecodeCase {
    const char* name;
    Bytes stream;
    Bytes data;
    std::vector<TelnetCommand> commands;
    std::vector<TelnetSubnegotiation> subnegotiations;
};

// Each IAC pair stands for one 0xff: {IAC, IAC, 7, IAC, IAC, IAC, IAC} gives {0xff, 7, 0xff,
// 0xff}. In the cut-short case, IAC WILL ends the open subnegotiation. Its 101 and 0 are lost,
// WILL 3 is reported, and 4 is data.
const std::vector<DecodeCase> CASES = {
    {"plain data", {1, 2, 3}, {1, 2, 3}, {}, {}},
    {"a doubled IAC is one 0xff", {IAC, IAC, 7, IAC, IAC, IAC, IAC}, {0xff, 7, 0xff, 0xff}, {}, {}},
    {"option commands between data", {9, IAC, WILL, BINARY, 8, IAC, DONT, 33}, {9, 8}, {{WILL, BINARY}, {DONT, 33}}, {}},
    {"a subnegotiation with a doubled IAC inside",
     {IAC, SB, COM_PORT_OPTION, 106, IAC, IAC, IAC, SE, 5},
     {5},
     {},
     {{COM_PORT_OPTION, {106, 0xff}}}},
    {"other commands carry nothing", {IAC, 241, 1, IAC, 249, 2}, {1, 2}, {}, {}},
    {"a subnegotiation cut short by a command drops what it held",
     {IAC, SB, COM_PORT_OPTION, 101, 0, IAC, WILL, 3, 4},
     {4},
     {{WILL, 3}},
     {}},
    {"an IAC pair inside data right after a subnegotiation",
     {IAC, SB, 44, 112, 3, IAC, SE, IAC, IAC},
     {0xff},
     {},
     {{44, {112, 3}}}},
};

// Feeds the stream to one decoder in consecutive slices that end at each cut, then passes whatever
// is left, so the decoder's state has to carry across calls while `out` collects from all of them.
// The cuts must rise and stay within the stream: a 5-byte stream with cuts {1, 3} is passed as the
// slices [0,1), [1,3) and [3,5).
TelnetDecoded decode_in_pieces(const Bytes& stream, const std::vector<size_t>& cuts) {
    TelnetDecoder decoder;
    TelnetDecoded out;
    size_t from = 0;
    for (size_t cut : cuts) {
        telnet_decode(decoder, stream.data() + from, cut - from, out);
        from = cut;
    }
    telnet_decode(decoder, stream.data() + from, stream.size() - from, out);
    return out;
}

TEST(TelnetDecoder, DecodesAlikeHoweverTheBytesAreCut) {
    for (const DecodeCase& c : CASES) {
        SCOPED_TRACE(c.name);
        // Whole, one byte at a time, and cut once at every place.
        std::vector<std::vector<size_t>> cuttings = {{}};
        std::vector<size_t> every;
        for (size_t i = 1; i < c.stream.size(); ++i) {
            cuttings.push_back({i});
            every.push_back(i);
        }
        cuttings.push_back(every);
        for (const std::vector<size_t>& cuts : cuttings) {
            const TelnetDecoded out = decode_in_pieces(c.stream, cuts);
            EXPECT_EQ(out.data, c.data);
            EXPECT_EQ(out.commands, c.commands);
            EXPECT_EQ(out.subnegotiations, c.subnegotiations);
        }
    }
}

// 10000 bytes of body exceed LONGEST_SUBNEGOTIATION. The decoder keeps only that many, still
// reports the subnegotiation once at IAC SE, and then reads the 42 after it as data.
TEST(TelnetDecoder, CutsAnEndlessSubnegotiationAndGoesOn) {
    Bytes stream = {IAC, SB, 44};
    stream.insert(stream.end(), 10000, 7);
    stream.insert(stream.end(), {IAC, SE, 42});
    const TelnetDecoded out = decode_in_pieces(stream, {});
    ASSERT_EQ(out.subnegotiations.size(), 1u);
    EXPECT_EQ(out.subnegotiations[0].bytes.size(), LONGEST_SUBNEGOTIATION);
    EXPECT_EQ(out.data, Bytes{42});
}

TEST(TelnetDecoder, EscapedDataDecodesToItself) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    all.insert(all.end(), 50, 0xff);
    Bytes escaped;
    telnet_escape(all.data(), all.size(), escaped);
    // 0xff occurs once in 0..255 and 50 more times after, and each of those 51 bytes is doubled.
    EXPECT_EQ(escaped.size(), all.size() + 51);
    // In the escaped stream, bytes 0..254 sit at indices 0..254 and the first pair at 255 and 256.
    // The cut at 255 falls just before that pair, the cut at 256 splits it, and the cut at 300
    // splits a pair in the run of 0xff.
    EXPECT_EQ(decode_in_pieces(escaped, {1, 255, 256, 300}).data, all);
}

}  // namespace
