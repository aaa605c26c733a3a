// The Telnet bytes and options that a network line speaks, and the
// COM-PORT-OPTION commands (a client's; a server answers each with it + 100).
#pragma once

#include <cstdint>

namespace telnet {

constexpr uint8_t IAC = 255;
constexpr uint8_t DONT = 254;
constexpr uint8_t DO = 253;
constexpr uint8_t WONT = 252;
constexpr uint8_t WILL = 251;
constexpr uint8_t SB = 250;
constexpr uint8_t SE = 240;

constexpr uint8_t BINARY = 0;
constexpr uint8_t SUPPRESS_GO_AHEAD = 3;
constexpr uint8_t COM_PORT_OPTION = 44;

}  // namespace telnet

namespace com_port {

constexpr uint8_t SET_BAUDRATE = 1;
constexpr uint8_t SET_DATASIZE = 2;
constexpr uint8_t SET_PARITY = 3;
constexpr uint8_t SET_STOPSIZE = 4;
constexpr uint8_t SET_CONTROL = 5;
constexpr uint8_t NOTIFY_LINESTATE = 6;
constexpr uint8_t NOTIFY_MODEMSTATE = 7;
constexpr uint8_t PURGE_DATA = 12;
// What a server's answer adds to the command it answers.
constexpr uint8_t SERVER_OFFSET = 100;

// Parity by the letter people write it with (8N1, 8E1).
constexpr uint8_t PARITY_N = 1;
constexpr uint8_t PARITY_O = 2;
constexpr uint8_t PARITY_E = 3;
constexpr uint8_t PARITY_M = 4;
constexpr uint8_t PARITY_S = 5;

constexpr uint8_t STOP_BITS_1 = 1;
constexpr uint8_t STOP_BITS_2 = 2;
constexpr uint8_t STOP_BITS_1_5 = 3;

constexpr uint8_t NO_FLOW_CONTROL = 1;
constexpr uint8_t XON_XOFF_FLOW_CONTROL = 2;
constexpr uint8_t HARDWARE_FLOW_CONTROL = 3;

constexpr uint8_t PURGE_BOTH = 3;

}  // namespace com_port
