// Names by which udev lets a serial device be found whatever number it got
// (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

constexpr char SERIAL_BY_ID_FOLDER[] = "/dev/serial/by-id";

// The links in `folder` that lead to a character device, by the device's
// number (st_rdev); where several lead to one device, the first by name.
std::map<dev_t, std::string> serial_links_by_device(const std::string& folder);
