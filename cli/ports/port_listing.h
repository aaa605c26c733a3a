#pragma once

#include <cstdio>
#include <string>

#include "cli/output/checked_output.h"

// --list: the serial ports present, sorted by number, in columns under a
// heading line: the comN name, the device, whether it can be opened, the
// driver and, for a USB adapter, its vendor:product id, serial number,
// manufacturer and product; on Linux also its /dev/serial/by-id/ name. With
// none, says so on `errors`. With `json`, one JSON object a port instead
// (the fields of docs/dfut-cli.md), and nothing at all for none. No port is opened. False, with
// the reason and nothing written, when the port folder that DFUT_COMPORTS
// names cannot be read: then no port can be found, and none is not the answer.
bool print_port_list(CheckedOutput& out, std::FILE* errors, bool json, std::string& error);
