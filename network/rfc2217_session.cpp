/*
 * Builds the Telnet bytes a client sends to set up COM-PORT-OPTION and to set or purge the line,
 * and reads the server's commands and answers back into an Rfc2217Session. rfc2217_opening marks
 * the options it offers or asks for as ASKED, so rfc2217_take can tell an answer to the client's
 * own question from a new request and reply only to the latter. rfc2217_line_requests records the
 * settings asked for, which rfc2217_confirmed_settings falls back on where the server's answers,
 * taken by rfc2217_take, leave a setting unsaid. The functions only build and read bytes; the
 * caller sends them.
 */
#include "network/rfc2217_session.h"

#include <initializer_list>

#include "network/telnet_codes.h"

namespace {

// The options the client agrees to do when the server asks; any other DO is refused with WONT.
bool wanted(uint8_t option) {
    return option == telnet::BINARY || option == telnet::SUPPRESS_GO_AHEAD || option == telnet::COM_PORT_OPTION;
}

// The server does these for us; COM-PORT-OPTION is the client's to do.
bool wanted_from_server(uint8_t option) {
    return option == telnet::BINARY || option == telnet::SUPPRESS_GO_AHEAD;
}

// Byte by byte: GCC 12's optimizer warns falsely (array-bounds) on a vector
// growing by an initializer list, and release builds treat warnings as errors.
void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
    for (const uint8_t byte : bytes) out.push_back(byte);
}

void command(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
    append(out, {telnet::IAC, verb, option});
}

// The value is escaped so that a 255 inside it, such as a baud byte, cannot be read as the start
// of IAC SE and end the frame early.
void subnegotiation(std::vector<uint8_t>& out, uint8_t code, const std::vector<uint8_t>& value) {
    append(out, {telnet::IAC, telnet::SB, telnet::COM_PORT_OPTION, code});
    telnet_escape(value.data(), value.size(), out);
    append(out, {telnet::IAC, telnet::SE});
}

// The server asks us to do `option` (DO) or not to (DONT).
void server_asks(Rfc2217Session& session, bool on, uint8_t option, std::vector<uint8_t>& reply) {
    OptionState& state = session.ours[option];
    if (on) {
        // Only OFF draws a reply: ASKED means this DO answers the client's own WILL, and ON means
        // it repeats what is already agreed. For example, DO 44 after the opening's WILL 44 moves
        // 44 from ASKED to ON with no reply.
        if (state == OptionState::OFF) {
            command(reply, wanted(option) ? telnet::WILL : telnet::WONT, option);
        }
        state = wanted(option) ? OptionState::ON : OptionState::OFF;
    } else {
        // A DONT to an option still ASKED turns it OFF silently, since the server has just refused
        // the offer.
        if (state == OptionState::ON) command(reply, telnet::WONT, option);
        state = OptionState::OFF;
    }
}

// The server says it will do `option` (WILL) or will not (WONT).
void server_offers(Rfc2217Session& session, bool on, uint8_t option, std::vector<uint8_t>& reply) {
    // Every verb other than DO or DONT lands here, and only WILL counts as on.
    OptionState& state = session.theirs[option];
    if (on) {
        if (state == OptionState::OFF) {
            command(reply, wanted_from_server(option) ? telnet::DO : telnet::DONT, option);
        }
        state = wanted_from_server(option) ? OptionState::ON : OptionState::OFF;
    } else {
        if (state == OptionState::ON) command(reply, telnet::DONT, option);
        state = OptionState::OFF;
    }
}

void take_com_port_answer(Rfc2217Session& session, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    const uint8_t code = bytes[0];
    const bool has_byte = bytes.size() >= 2;
    switch (code) {
    // The baud comes big-endian in four bytes: 00 01 C2 00 gives 115200. A shorter answer leaves
    // the setting unconfirmed.
    case com_port::SERVER_OFFSET + com_port::SET_BAUDRATE:
        if (bytes.size() >= 5) {
            session.baud = static_cast<uint32_t>(bytes[1]) << 24 | static_cast<uint32_t>(bytes[2]) << 16 |
                           static_cast<uint32_t>(bytes[3]) << 8 | bytes[4];
        }
        break;
    case com_port::SERVER_OFFSET + com_port::SET_DATASIZE:
        if (has_byte) session.data_bits = bytes[1];
        break;
    case com_port::SERVER_OFFSET + com_port::SET_PARITY:
        if (has_byte) session.parity = bytes[1];
        break;
    case com_port::SERVER_OFFSET + com_port::SET_STOPSIZE:
        if (has_byte) session.stop_bits = bytes[1];
        break;
    case com_port::SERVER_OFFSET + com_port::SET_CONTROL:
        // SET-CONTROL also reports break and modem lines (4 and up); only the
        // outbound flow control answers what was asked.
        if (has_byte && bytes[1] >= com_port::NO_FLOW_CONTROL && bytes[1] <= com_port::HARDWARE_FLOW_CONTROL) {
            session.control = bytes[1];
        }
        break;
    // Counted only: no shown code waits on these counts.
    case com_port::SERVER_OFFSET + com_port::PURGE_DATA:
        ++session.purges_confirmed;
        break;
    case com_port::SERVER_OFFSET + com_port::NOTIFY_LINESTATE:
    case com_port::SERVER_OFFSET + com_port::NOTIFY_MODEMSTATE:
        ++session.notifications;
        break;
    default:
        break;
    }
}

const char* parity_letter(uint8_t parity) {
    switch (parity) {
    case com_port::PARITY_N:
        return "N";
    case com_port::PARITY_O:
        return "O";
    case com_port::PARITY_E:
        return "E";
    case com_port::PARITY_M:
        return "M";
    case com_port::PARITY_S:
        return "S";
    default:
        return "?";
    }
}

const char* stop_bits_text(uint8_t stop_bits) {
    switch (stop_bits) {
    case com_port::STOP_BITS_1:
        return "1";
    case com_port::STOP_BITS_2:
        return "2";
    case com_port::STOP_BITS_1_5:
        return "1.5";
    default:
        return "?";
    }
}

}  // namespace

// Marking each option ASKED keeps the server's DO or WILL in answer from being answered again.
std::vector<uint8_t> rfc2217_opening(Rfc2217Session& session) {
    std::vector<uint8_t> out;
    for (const uint8_t option : {telnet::BINARY, telnet::SUPPRESS_GO_AHEAD, telnet::COM_PORT_OPTION}) {
        command(out, telnet::WILL, option);
        session.ours[option] = OptionState::ASKED;
    }
    for (const uint8_t option : {telnet::BINARY, telnet::SUPPRESS_GO_AHEAD}) {
        command(out, telnet::DO, option);
        session.theirs[option] = OptionState::ASKED;
    }
    return out;
}

std::vector<uint8_t> rfc2217_line_requests(Rfc2217Session& session, const ComPortSettings& settings) {
    // Kept so that rfc2217_confirmed_settings can fill in what the server never answered.
    session.asked = settings;
    std::vector<uint8_t> out;
    // Sent most significant byte first: 115200 is 0x0001C200, sent as 00 01 C2 00.
    subnegotiation(out, com_port::SET_BAUDRATE,
                   {static_cast<uint8_t>(settings.baud >> 24), static_cast<uint8_t>(settings.baud >> 16),
                    static_cast<uint8_t>(settings.baud >> 8), static_cast<uint8_t>(settings.baud)});
    subnegotiation(out, com_port::SET_DATASIZE, {settings.data_bits});
    subnegotiation(out, com_port::SET_PARITY, {settings.parity});
    subnegotiation(out, com_port::SET_STOPSIZE, {settings.stop_bits});
    subnegotiation(out, com_port::SET_CONTROL, {settings.control});
    return out;
}

std::vector<uint8_t> rfc2217_purge_request() {
    std::vector<uint8_t> out;
    subnegotiation(out, com_port::PURGE_DATA, {com_port::PURGE_BOTH});
    return out;
}

void rfc2217_take(Rfc2217Session& session, const TelnetDecoded& decoded, std::vector<uint8_t>& reply) {
    for (const TelnetCommand& received : decoded.commands) {
        switch (received.verb) {
        case telnet::DO:
        case telnet::DONT:
            server_asks(session, received.verb == telnet::DO, received.option, reply);
            break;
        default:
            server_offers(session, received.verb == telnet::WILL, received.option, reply);
            break;
        }
    }
    for (const TelnetSubnegotiation& received : decoded.subnegotiations) {
        if (received.option == telnet::COM_PORT_OPTION) {
            take_com_port_answer(session, received.bytes);
        }
    }
}

bool rfc2217_all_confirmed(const Rfc2217Session& session) {
    // Each optional tests whether an answer came, not its value, so a server that confirms a
    // setting as 0 still counts.
    return session.baud && session.data_bits && session.parity && session.stop_bits && session.control;
}

bool rfc2217_any_confirmed(const Rfc2217Session& session) {
    return session.baud || session.data_bits || session.parity || session.stop_bits || session.control;
}

ComPortSettings rfc2217_confirmed_settings(const Rfc2217Session& session) {
    const ComPortSettings& asked = session.asked;
    // A setting the server did not answer is reported as asked, so same_line sees a difference
    // only where the server said one.
    return {session.baud.value_or(asked.baud), session.data_bits.value_or(asked.data_bits),
            session.parity.value_or(asked.parity), session.stop_bits.value_or(asked.stop_bits),
            session.control.value_or(asked.control)};
}

std::string describe_com_port_settings(const ComPortSettings& settings) {
    // Unknown parity or stop-bit codes print as "?", e.g. "9600 8?1"; no flow control adds nothing
    // to the text.
    std::string text = std::to_string(settings.baud) + " " + std::to_string(settings.data_bits) +
                       parity_letter(settings.parity) + stop_bits_text(settings.stop_bits);
    if (settings.control == com_port::XON_XOFF_FLOW_CONTROL) text += ", XON/XOFF flow control";
    if (settings.control == com_port::HARDWARE_FLOW_CONTROL) text += ", hardware flow control";
    return text;
}

// All five fields must match, flow control included, for the line to count as the same.
bool same_line(const ComPortSettings& a, const ComPortSettings& b) {
    return a.baud == b.baud && a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits &&
           a.control == b.control;
}
