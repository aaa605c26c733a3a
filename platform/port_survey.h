// The serial ports of this machine as a person choosing one needs to see them,
// and the reason why a port did not open. Plain data: the caller words its own
// sentences, for example
//
//   listing      com1   /dev/ttyS0    ok                            serial8250
//                com33  /dev/ttyUSB0  in use                        ftdi_sio  0403:6001  A1B2  FTDI FT232R USB UART
//                com34  /dev/ttyUSB1  no permission (group dialout)  cp210x    10c4:ea60  0001  Silicon Labs CP2102
//   NOT_PRESENT        "com5 is not present" (add "no /dev/ttyS4" where device_path is known, or
//                      "/ports/com5 is a link to /dev/ttyUSB7, which does not exist")
//   NOT_A_SERIAL_PORT  "/home/ann/image.bin is not a serial port"
//   NO_PERMISSION      "no permission to open /dev/ttyUSB1; join the group dialout:
//                       sudo usermod -aG dialout $USER, then log in again"
//                      or, when the group may not open it either,
//                      "no permission to open /dev/ttyUSB1, not even for its group root"
//   IN_USE             "com33 is in use by another program"
//   OTHER              "cannot open com33: " and FormatMessageA's text for the error
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Who may open a device that this user may not. Empty on Windows, which has no
// such groups, and where the device cannot even be looked at.
struct PortPermission {
    std::string group;            // the owning group's name, or its number where it has none
    bool group_may_open = false;  // its members may read and write the device: joining it is the fix
};

// OK: nothing keeps this program from opening the port. PRESENT: the port
// exists, but whether it is free shows only by opening it (Windows).
enum class PortState { OK, IN_USE, NO_PERMISSION, PRESENT };

// What a USB serial adapter says of itself, as the strings of its descriptors.
struct UsbAdapter {
    std::string vendor_id;   // four hex digits, "0403"
    std::string product_id;  // "6001"
    std::string serial_number;
    std::string manufacturer;
    std::string product;
};

struct SurveyedPort {
    int number = 0;
    std::string name;         // "comN", as the port is named on a command line
    std::string device_path;  // Linux: the device file that comN resolves to; Windows: "\\.\COMN"
    PortState state = PortState::OK;
    PortPermission permission;  // for NO_PERMISSION
    std::string by_id;          // Linux: the /dev/serial/by-id/ link to the device, where there is one
    // Who serves the port. Linux: the kernel driver (serial8250, ftdi_sio,
    // cdc_acm), empty for a pseudo-terminal; Windows: the system's device that
    // COMn stands for (\Device\Serial0, \Device\VCP0), named after its driver.
    std::string driver;
    std::optional<UsbAdapter> usb;  // Linux: the adapter that the port belongs to
};

// The serial ports present now, by ascending number. On Linux the numbers and
// devices are those of the window's port list (the DFUT_COMPORTS folder, or
// com1-32 /dev/ttyS0-31, com33-64 /dev/ttyUSB0-31, com65-96 /dev/ttyACM0-31,
// then ARM boards' UARTs from com97: see port_names.cpp);
// on Windows the COM1 to COM998 (HIGHEST_PORT_NUMBER) of the system's list of
// devices. Absent ports (on Linux also a serial port with no UART behind it)
// and anything that is not a terminal are left out. No port is opened: on
// real hardware an open raises DTR and RTS, which resets many boards, and
// reprograms the line. What is shown is learnt from what the system says of
// its devices; nothing waits.
std::vector<SurveyedPort> survey_ports();

enum class OpenFailureCause { NOT_PRESENT, NOT_A_SERIAL_PORT, NO_PERMISSION, IN_USE, OTHER };

struct OpenFailure {
    OpenFailureCause cause = OpenFailureCause::OTHER;
    std::string device_path;    // what `name` resolves to; empty where the port table has no device for it
    // For NOT_PRESENT, where the name leads through a symbolic link (a port
    // folder's entry) to nothing: the path that the last link names, which
    // does not exist. Empty otherwise.
    std::string missing_link_target;
    PortPermission permission;  // for NO_PERMISSION
};

// Why CreateFileA failed to open `name` ("\\.\comN" or a device path), given
// the last error that it left. Windows reports a port that another program
// holds and (on Linux) a device that this user may not open with the same
// ERROR_ACCESS_DENIED; this looks at the device to tell them apart. OTHER:
// nothing more is known than the error itself.
OpenFailure explain_open_failure(const std::string& name, uint32_t last_error);

// The folder that DFUT_COMPORTS names, where it cannot be read as a folder:
// its path and the system's error number (ENOENT, ENOTDIR, EACCES). Then no
// port exists, and the reason is the folder's. None where it can be read,
// where no folder is named, and on Windows.
struct PortFolderFault {
    std::string folder;
    int error_number = 0;
};
std::optional<PortFolderFault> port_folder_fault();
