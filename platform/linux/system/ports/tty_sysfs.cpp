#include "platform/linux/system/ports/tty_sysfs.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace {

// The serial core's "type" of a port that no UART answered for (PORT_UNKNOWN).
constexpr char UNKNOWN_UART_TYPE[] = "0";
// The serial core's own bus between a tty and the device of its controller
// (kernel 6.5 on): its "port" and "ctrl" drivers say nothing of the hardware.
constexpr char SERIAL_CORE_BUS[] = "serial-base";
// A USB device's folder holds its interfaces' folders, and the interface that
// of a USB serial port; more levels than that lead away from the adapter.
constexpr int USB_DEVICE_LEVELS_ABOVE_TTY = 3;

std::string first_line(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string resolved(const std::string& path) {
    char target[PATH_MAX];
    return realpath(path.c_str(), target) != nullptr ? target : "";
}

// The last name of the folder that the link `path` leads to.
std::string link_name(const std::string& path) {
    const std::string target = resolved(path);
    return target.empty() ? "" : target.substr(target.rfind('/') + 1);
}

std::string parent_of(const std::string& folder) {
    return folder.substr(0, folder.rfind('/'));
}

std::optional<UsbAdapter> usb_adapter(std::string folder) {
    for (int level = 0; level <= USB_DEVICE_LEVELS_ABOVE_TTY && !folder.empty(); ++level) {
        const std::string vendor_id = first_line(folder + "/idVendor");
        if (!vendor_id.empty()) {
            return UsbAdapter{vendor_id, first_line(folder + "/idProduct"), first_line(folder + "/serial"),
                              first_line(folder + "/manufacturer"), first_line(folder + "/product")};
        }
        folder = parent_of(folder);
    }
    return std::nullopt;
}

}  // namespace

TtySysfsFacts tty_sysfs_facts(const std::string& sysfs, dev_t device_number) {
    TtySysfsFacts facts;
    const std::string tty = resolved(sysfs + "/dev/char/" + std::to_string(major(device_number)) + ":" +
                                     std::to_string(minor(device_number)));
    if (tty.empty()) {
        return facts;
    }
    facts.has_hardware = first_line(tty + "/type") != UNKNOWN_UART_TYPE;
    std::string device = resolved(tty + "/device");
    while (!device.empty() && link_name(device + "/subsystem") == SERIAL_CORE_BUS) {
        device = parent_of(device);
    }
    if (device.empty()) {
        return facts;  // a virtual terminal
    }
    facts.driver = link_name(device + "/driver");
    facts.usb = usb_adapter(device);
    return facts;
}
