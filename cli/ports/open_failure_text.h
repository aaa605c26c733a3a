#pragma once

#include <string>

#include "platform/port_survey.h"
#include "platform/win32.h"

// Why the port did not open, as one sentence without the program's name:
// `argument` is the port as the user named it, `path` what was opened, `code`
// the last error that the open left.
std::string describe_open_failure(const std::string& argument, const std::string& path, DWORD code);

// "the port folder /ports (DFUT_COMPORTS) does not exist": why no port is there.
std::string describe_port_folder_fault(const PortFolderFault& fault);
