// The client's side of the COM-PORT-OPTION session: what it sends, how it
// answers the server, what it takes as confirmed.

#include <gtest/gtest.h>

#include <vector>

#include "network/rfc2217_session.h"
#include "network/telnet_codes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace telnet;

// The device's line: 115200 baud, 8 data bits, even parity, 1 stop bit, no flow control. The wire
// bytes and confirmed settings below are compared against it.
const ComPortSettings DEVICE_LINE = {115200, 8, com_port::PARITY_E, com_port::STOP_BITS_1, com_port::NO_FLOW_CONTROL};

// Each call uses a fresh decoder, so the bytes of one call must hold whole commands. Whatever the
// session wants sent back is collected and returned.
Bytes answer(Rfc2217Session& session, const Bytes& from_server) {
    TelnetDecoder decoder;
    TelnetDecoded decoded;
    telnet_decode(decoder, from_server.data(), from_server.size(), decoded);
    Bytes reply;
    rfc2217_take(session, decoded, reply);
    return reply;
}

TEST(Rfc2217Session, AsksForBinaryGoAheadAndTheLine) {
    Rfc2217Session session;
    // WILL is offered for all three options, but DO is asked only for BINARY and
    // SUPPRESS_GO_AHEAD. The COM port option is only something the client does.
    EXPECT_EQ(rfc2217_opening(session), (Bytes{IAC, WILL, BINARY, IAC, WILL, SUPPRESS_GO_AHEAD, IAC, WILL,
                                               COM_PORT_OPTION, IAC, DO, BINARY, IAC, DO, SUPPRESS_GO_AHEAD}));
    // Each setting is its own subnegotiation under option 44. Baud is four big-endian bytes
    // (115200 is 0x0001C200), then data size 8, parity 3 (even), stop bits 1 and control 1 (no
    // flow control).
    EXPECT_EQ(rfc2217_line_requests(session, DEVICE_LINE),
              (Bytes{IAC, SB, 44, 1, 0x00, 0x01, 0xc2, 0x00, IAC, SE, IAC, SB, 44, 2, 8, IAC, SE, IAC, SB, 44, 3, 3,
                     IAC, SE, IAC, SB, 44, 4, 1, IAC, SE, IAC, SB, 44, 5, 1, IAC, SE}));
    // Command 12 is a purge; the value 3 purges both directions.
    EXPECT_EQ(rfc2217_purge_request(), (Bytes{IAC, SB, 44, 12, 3, IAC, SE}));
}

TEST(Rfc2217Session, BaudHoldingAnIacByteGoesDoubled) {
    Rfc2217Session session;
    // 0x0000ff00 puts 0xFF in the third baud byte. It is doubled so the server does not read it as
    // IAC, which makes the first setting 11 bytes long.
    const Bytes sent = rfc2217_line_requests(session, {0x0000ff00, 8, 3, 1, 1});
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 11), (Bytes{IAC, SB, 44, 1, 0, 0, IAC, IAC, 0, IAC, SE}));
}

struct AnswerCase {
    const char* name;
    Bytes from_server;
    Bytes reply;
};

// Only options the client did not ask about are refused: DONT answers WILL, and WONT answers DO.
// Acknowledgements, wanted offers and refusals of its own requests get no reply, so negotiation
// does not loop.
TEST(Rfc2217Session, AnswersOnlyWhatNeedsAnAnswer) {
    const std::vector<AnswerCase> cases = {
        {"acknowledgements of its own requests", {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COM_PORT_OPTION}, {}},
        {"an offer it wants", {IAC, WILL, SUPPRESS_GO_AHEAD}, {}},
        {"an offer it does not want", {IAC, WILL, 1 /* echo */}, {IAC, DONT, 1}},
        {"a request it does not do", {IAC, DO, 24 /* terminal type */}, {IAC, WONT, 24}},
        {"a refusal of one of its own requests", {IAC, DONT, COM_PORT_OPTION, IAC, WONT, BINARY}, {}},
        {"the same unwanted offer twice", {IAC, WILL, 1, IAC, WILL, 1}, {IAC, DONT, 1, IAC, DONT, 1}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rfc2217Session session;
        rfc2217_opening(session);
        EXPECT_EQ(answer(session, c.from_server), c.reply);
    }
}

// DONT turns BINARY off and is acknowledged with WONT. A later DO turns it back on and gets WILL,
// so each change of state is answered once.
TEST(Rfc2217Session, ADisabledOptionTurnedBackOnIsAgreedOnce) {
    Rfc2217Session session;
    rfc2217_opening(session);
    EXPECT_EQ(answer(session, {IAC, DO, BINARY}), Bytes{});
    EXPECT_EQ(answer(session, {IAC, DONT, BINARY}), (Bytes{IAC, WONT, BINARY}));
    EXPECT_EQ(answer(session, {IAC, DO, BINARY}), (Bytes{IAC, WILL, BINARY}));
}

TEST(Rfc2217Session, TakesTheServersConfirmationsAndLetsNotificationsBe) {
    Rfc2217Session session;
    rfc2217_opening(session);
    rfc2217_line_requests(session, DEVICE_LINE);
    EXPECT_FALSE(rfc2217_any_confirmed(session));
    // Server replies carry the client's code plus 100. 101 confirms baud 9600 (0x2580) and 103
    // confirms parity none. 106 and 107 are notifications, counted but not taken as settings; 106
    // carries a doubled IAC.
    answer(session, {IAC, SB, 44, 107, 0x30, IAC, SE, IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, 44, 103,
                     1, IAC, SE, IAC, SB, 44, 106, IAC, IAC, IAC, SE});
    EXPECT_TRUE(rfc2217_any_confirmed(session));
    EXPECT_FALSE(rfc2217_all_confirmed(session));
    EXPECT_EQ(session.notifications, 2u);
    const ComPortSettings line = rfc2217_confirmed_settings(session);
    EXPECT_EQ(describe_com_port_settings(line), "9600 8N1");
    EXPECT_FALSE(same_line(line, DEVICE_LINE));

    // All five settings are now confirmed with the requested values, so every one counts and the
    // line matches the device.
    answer(session, {IAC, SB, 44, 101, 0, 1, 0xc2, 0, IAC, SE, IAC, SB, 44, 102, 8, IAC, SE, IAC, SB, 44, 103, 3, IAC,
                     SE, IAC, SB, 44, 104, 1, IAC, SE, IAC, SB, 44, 105, 1, IAC, SE});
    EXPECT_TRUE(rfc2217_all_confirmed(session));
    EXPECT_TRUE(same_line(rfc2217_confirmed_settings(session), DEVICE_LINE));
}

TEST(Rfc2217Session, NamesFlowControlWhenThereIsAny) {
    // Parity 2 is odd, 3 even and 5 space; stop bits 3 means 1.5. Control 2 is XON/XOFF and 3
    // hardware, while 1 adds no flow-control text.
    EXPECT_EQ(describe_com_port_settings({115200, 8, 3, 1, 1}), "115200 8E1");
    EXPECT_EQ(describe_com_port_settings({57600, 7, 2, 2, 3}), "57600 7O2, hardware flow control");
    EXPECT_EQ(describe_com_port_settings({9600, 8, 5, 3, 2}), "9600 8S1.5, XON/XOFF flow control");
}

}  // namespace
