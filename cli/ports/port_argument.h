#pragma once

#include <string>
#include <vector>

#include "platform/port_numbers.h"

// A PORT argument "comN" or "\\.\comN" is port N (com_number); any other
// argument is a path.

// The device path for a PORT argument: "comN" (any case) becomes "\\.\comN",
// which the serial layer resolves like the window's port list does; "\\.\comN"
// and device paths are taken as they are.
std::string port_path_for(const std::string& argument);

// The PORTs of one command, each looked at before any run: false, with the
// reason, when one is empty, has a com number outside 1-998, or leads to the
// same device as another (com4, COM4, a link to it, its device path: one
// board would be written twice). Then nothing is sent.
bool check_port_arguments(const std::vector<std::string>& arguments, std::string& error);
