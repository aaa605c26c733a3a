#pragma once

#include <cstdio>

// --list: the serial ports present, sorted by number, in columns under a
// heading line: the comN name, the device, whether it can be opened, the
// driver and, for a USB adapter, its vendor:product id, serial number,
// manufacturer and product; on Linux also its /dev/serial/by-id/ name. With
// none, says so on `errors`. With `json`, one JSON object a port instead
// (json_lines.h), and nothing at all for none. No port is opened.
void print_port_list(std::FILE* out, std::FILE* errors, bool json);
