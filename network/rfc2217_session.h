// The client's side of a Telnet session with RFC 2217's COM-PORT-OPTION: what
// it asks for, how it answers the server's option commands, and what the
// server confirmed. Pure: it returns the bytes to send and keeps what it
// learnt; the network line does the sending.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "network/telnet_decoder.h"

// A serial line's settings as COM-PORT-OPTION names them.
struct ComPortSettings {
    uint32_t baud = 0;
    uint8_t data_bits = 0;
    uint8_t parity = 0;     // com_port::PARITY_N, _O, _E, _M, _S
    uint8_t stop_bits = 0;  // com_port::STOP_BITS_*
    uint8_t control = 0;    // com_port::*_FLOW_CONTROL
};

// Where an option stands on one side of the connection.
enum class OptionState : uint8_t { OFF, ASKED, ON };

struct Rfc2217Session {
    OptionState ours[256] = {};    // the options we do (WILL)
    OptionState theirs[256] = {};  // the options the server does (DO)
    ComPortSettings asked;
    // What the server answered to each setting, once it has.
    std::optional<uint32_t> baud;
    std::optional<uint8_t> data_bits;
    std::optional<uint8_t> parity;
    std::optional<uint8_t> stop_bits;
    std::optional<uint8_t> control;
    uint32_t purges_confirmed = 0;
    uint32_t notifications = 0;  // line and modem state reports, taken and let be
};

// The options the client offers and asks for at the start: BINARY both ways,
// SUPPRESS-GO-AHEAD both ways, and COM-PORT-OPTION on its side.
std::vector<uint8_t> rfc2217_opening(Rfc2217Session& session);

// The COM-PORT-OPTION requests that set the line to `settings`.
std::vector<uint8_t> rfc2217_line_requests(Rfc2217Session& session, const ComPortSettings& settings);

// A purge of the server's buffers both ways.
std::vector<uint8_t> rfc2217_purge_request();

// Takes what the server sent beside the data and appends the answers that
// Telnet asks for to `reply`: an option the client wants is agreed to, any
// other refused; an answer to the client's own question is not answered
// again, so two sides never loop.
void rfc2217_take(Rfc2217Session& session, const TelnetDecoded& decoded, std::vector<uint8_t>& reply);

// Whether the server answered every line setting asked for.
bool rfc2217_all_confirmed(const Rfc2217Session& session);
// Whether it answered any.
bool rfc2217_any_confirmed(const Rfc2217Session& session);

// The line as the server confirmed it, the asked values where it did not say.
ComPortSettings rfc2217_confirmed_settings(const Rfc2217Session& session);

// "115200 8E1", with ", hardware flow control" or ", XON/XOFF flow control"
// when there is any.
std::string describe_com_port_settings(const ComPortSettings& settings);

// Whether two settings are the same line.
bool same_line(const ComPortSettings& a, const ComPortSettings& b);
