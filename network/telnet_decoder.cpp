/*
 * Turns a Telnet byte stream into plain data, option commands and subnegotiations with a
 * byte-at-a-time state machine. The state lives in the caller's TelnetDecoder, so a sequence cut
 * between two telnet_decode calls resumes where it stopped. decode_byte appends its results to the
 * caller's TelnetDecoded. A subnegotiation being read is built up in decoder.sub and copied out
 * only at IAC SE. telnet_escape does the reverse for outgoing data.
 */
#include "network/telnet_decoder.h"

#include "network/telnet_codes.h"

namespace {

bool is_option_verb(uint8_t byte) {
    return byte == telnet::WILL || byte == telnet::WONT || byte == telnet::DO || byte == telnet::DONT;
}

void take_sub_byte(TelnetDecoder& decoder, uint8_t byte) {
    // Bytes past the limit are still read but dropped, so the state machine still finds IAC SE;
    // with 64, the 65th byte and on are lost.
    if (decoder.sub.bytes.size() < LONGEST_SUBNEGOTIATION) {
        decoder.sub.bytes.push_back(byte);
    }
}

void decode_byte(TelnetDecoder& decoder, uint8_t byte, TelnetDecoded& out) {
    switch (decoder.state) {
    case TelnetState::DATA:
        if (byte == telnet::IAC) {
            decoder.state = TelnetState::AFTER_IAC;
        } else {
            out.data.push_back(byte);
        }
        return;
    case TelnetState::AFTER_IAC:
        if (byte == telnet::IAC) {
            out.data.push_back(byte);
            decoder.state = TelnetState::DATA;
        } else if (is_option_verb(byte)) {
            decoder.verb = byte;
            decoder.state = TelnetState::AFTER_VERB;
        } else if (byte == telnet::SB) {
            decoder.state = TelnetState::SUB_OPTION;
        } else {
            // Any other command byte is consumed here with no output, and data resumes with the
            // next byte.
            decoder.state = TelnetState::DATA;
        }
        return;
    case TelnetState::AFTER_VERB:
        // The option byte is taken whatever its value, even 0xFF.
        out.commands.push_back({decoder.verb, byte});
        decoder.state = TelnetState::DATA;
        return;
    case TelnetState::SUB_OPTION:
        decoder.sub.option = byte;
        // Cleared at the option, so a subnegotiation that was cut short earlier leaves nothing
        // behind in the new one.
        decoder.sub.bytes.clear();
        decoder.state = TelnetState::SUB_BYTES;
        return;
    case TelnetState::SUB_BYTES:
        if (byte == telnet::IAC) {
            decoder.state = TelnetState::SUB_BYTES_AFTER_IAC;
        } else {
            take_sub_byte(decoder, byte);
        }
        return;
    case TelnetState::SUB_BYTES_AFTER_IAC:
        if (byte == telnet::SE) {
            // A copy goes out; decoder.sub is reused for the next subnegotiation.
            out.subnegotiations.push_back(decoder.sub);
            decoder.state = TelnetState::DATA;
        } else if (byte == telnet::IAC) {
            // IAC IAC inside a subnegotiation is one 0xFF byte of its content.
            take_sub_byte(decoder, byte);
            decoder.state = TelnetState::SUB_BYTES;
        } else {
            // Any other command ends a subnegotiation cut short: what it held
            // is dropped, and the command after IAC is read as such.
            decoder.state = TelnetState::AFTER_IAC;
            // The recursion goes one level only, because the AFTER_IAC case never recurses.
            decode_byte(decoder, byte, out);
        }
        return;
    }
}

}  // namespace

void telnet_decode(TelnetDecoder& decoder, const uint8_t* bytes, size_t count, TelnetDecoded& out) {
    for (size_t i = 0; i < count; ++i) {
        decode_byte(decoder, bytes[i], out);
    }
}

void telnet_escape(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < count; ++i) {
        out.push_back(bytes[i]);
        // For example, 41 FF 42 goes out as 41 FF FF 42.
        if (bytes[i] == telnet::IAC) out.push_back(telnet::IAC);
    }
}
