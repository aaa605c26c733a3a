// Which device file a serial port name stands for.
#pragma once

#include <string>

// The environment variable that names the port folder.
constexpr char PORT_FOLDER_VARIABLE[] = "DFUT_COMPORTS";

// The device file that CreateFileA opens for `name`. "\\.\comN" (see
// com_number, N a port number) is the entry "comN" of the folder named by DFUT_COMPORTS
// (usually a link to a tty), and only the entries present there exist; without
// that folder it is looked up in the fixed table of the usual serial devices.
// Any other name is a path and stands for itself. Empty when the fixed table
// has no device for the number.
std::string device_path_for(const char* name);

// The device file itself: device_path_for(name) with every link followed, or
// as it is where it leads nowhere.
std::string resolved_device_path(const char* name);

// "\\.\comN" for port N.
std::string port_name(unsigned number);

// True for "\\.\comN" (see com_number, N a port number): a name that the port
// table or the port folder resolves, not a path.
bool is_port_name(const char* name);
