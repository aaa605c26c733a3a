// Splits what a Telnet server sends into the line's data and the Telnet
// commands between it. Pure: no I/O. The bytes may come cut anywhere (inside
// an IAC pair, an option command or a subnegotiation); the record carries
// what was cut across calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// "IAC WILL/WONT/DO/DONT option".
struct TelnetCommand {
    uint8_t verb;
    uint8_t option;
};

// "IAC SB option ... IAC SE", the IAC pairs inside undone.
struct TelnetSubnegotiation {
    uint8_t option;
    std::vector<uint8_t> bytes;
};

struct TelnetDecoded {
    std::vector<uint8_t> data;
    std::vector<TelnetCommand> commands;
    std::vector<TelnetSubnegotiation> subnegotiations;
};

enum class TelnetState : uint8_t {
    DATA,
    AFTER_IAC,
    AFTER_VERB,         // waits for the option of WILL/WONT/DO/DONT
    SUB_OPTION,         // waits for the option after SB
    SUB_BYTES,
    SUB_BYTES_AFTER_IAC,
};

// A subnegotiation longer than this is cut to it: no option the line uses
// needs more, and a server cannot make the client hold an endless one.
constexpr size_t LONGEST_SUBNEGOTIATION = 64;

struct TelnetDecoder {
    TelnetState state = TelnetState::DATA;
    uint8_t verb = 0;
    TelnetSubnegotiation sub;
};

// Decodes `count` bytes, appending to `out`. Commands other than option
// commands and subnegotiations (NOP, GA, AYT, ...) carry nothing for the
// line and are dropped; "IAC IAC" is one data byte 0xFF.
void telnet_decode(TelnetDecoder& decoder, const uint8_t* bytes, size_t count, TelnetDecoded& out);

// Appends `count` data bytes, each 0xFF doubled, as Telnet sends data.
void telnet_escape(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out);
