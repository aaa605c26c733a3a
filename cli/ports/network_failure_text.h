#pragma once

#include <string>

#include "platform/win32.h"

// Why a network PORT (tcp://, rfc2217://) did not connect, as one sentence
// without the program's name; `code` is the last error its open left.
std::string describe_network_open_failure(const std::string& argument, DWORD code);
