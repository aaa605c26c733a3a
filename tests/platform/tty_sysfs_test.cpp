// What sysfs tells of a tty, over a tree laid out as the kernel lays out its
// own for each kind of serial port.

#include "platform/linux/system/ports/tty_sysfs.h"

#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/port_folder.h"

namespace {

namespace fs = std::filesystem;

class TtySysfs : public testing::Test {
protected:
    // A tty of the class with this device number, in the device folder
    // `device` (relative to the tree's devices/); "" for a virtual one.
    fs::path add_tty(dev_t number, const std::string& name, const std::string& device) {
        const fs::path parent = device.empty() ? devices / "virtual/tty" : devices / device / "tty";
        const fs::path tty = parent / name;
        fs::create_directories(tty);
        if (!device.empty()) {
            fs::create_directory_symlink(devices / device, tty / "device");
        }
        fs::create_directories(sysfs / "dev/char");
        fs::create_directory_symlink(tty, sysfs / "dev/char" /
                                              (std::to_string(major(number)) + ":" + std::to_string(minor(number))));
        return tty;
    }

    // The device folder `device`, served by `driver` and on the bus `bus`.
    void add_device(const std::string& device, const std::string& bus, const std::string& driver) {
        fs::create_directories(devices / device);
        fs::create_directories(sysfs / "bus" / bus / "drivers" / driver);
        fs::create_directory_symlink(sysfs / "bus" / bus, devices / device / "subsystem");
        fs::create_directory_symlink(sysfs / "bus" / bus / "drivers" / driver, devices / device / "driver");
    }

    void write(const fs::path& file, const std::string& line) { std::ofstream(file) << line << "\n"; }

    void add_usb_device(const std::string& device, const std::string& serial_number) {
        add_device(device, "usb", "usb");
        write(devices / device / "idVendor", "0403");
        write(devices / device / "idProduct", "6001");
        write(devices / device / "manufacturer", "FTDI");
        write(devices / device / "product", "FT232R USB UART");
        if (!serial_number.empty()) {
            write(devices / device / "serial", serial_number);
        }
    }

    PortFolder scratch;
    const fs::path sysfs = fs::path(scratch.path()) / "sys";
    const fs::path devices = sysfs / "devices";
};

TEST_F(TtySysfs, TellsPortsWithoutHardwareTheirDriversAndTheirUsbAdapters) {
    // ttyS0 and ttyS1 of the 8250 driver, only ttyS0 with a UART (type 4, a
    // 16550A); ttyS2 on a kernel whose serial core has a bus of its own.
    add_device("platform/serial8250", "platform", "serial8250");
    write(add_tty(makedev(4, 64), "ttyS0", "platform/serial8250") / "type", "4");
    write(add_tty(makedev(4, 65), "ttyS1", "platform/serial8250") / "type", "0");
    add_device("pnp0/00:00", "pnp", "serial");
    add_device("pnp0/00:00/00:00:0", "serial-base", "ctrl");
    add_device("pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
    write(add_tty(makedev(4, 66), "ttyS2", "pnp0/00:00/00:00:0/00:00:0.0") / "type", "4");
    // An FT232 (usb-serial: device, interface, port) and a CDC ACM device
    // (device, interface) without a serial number.
    add_usb_device("usb1/1-1", "A1B2C3");
    add_device("usb1/1-1/1-1:1.0", "usb", "ftdi_sio_interface");
    add_device("usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    add_tty(makedev(188, 0), "ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    add_usb_device("usb1/1-2", "");
    add_device("usb1/1-2/1-2:1.0", "usb", "cdc_acm");
    add_tty(makedev(166, 0), "ttyACM0", "usb1/1-2/1-2:1.0");
    add_tty(makedev(4, 1), "tty1", "");

    const struct {
        dev_t number;
        bool has_hardware;
        std::string driver;
        std::string usb;  // vendor:product serial "manufacturer" "product"
    } cases[] = {
        {makedev(4, 64), true, "serial8250", ""},
        {makedev(4, 65), false, "serial8250", ""},
        {makedev(4, 66), true, "serial", ""},
        {makedev(188, 0), true, "ftdi_sio", "0403:6001 A1B2C3 \"FTDI\" \"FT232R USB UART\""},
        {makedev(166, 0), true, "cdc_acm", "0403:6001  \"FTDI\" \"FT232R USB UART\""},
        {makedev(4, 1), true, "", ""},
        {makedev(136, 3), true, "", ""},  // a pseudo-terminal: not in sysfs
    };
    for (const auto& tty : cases) {
        SCOPED_TRACE(std::to_string(major(tty.number)) + ":" + std::to_string(minor(tty.number)));
        const TtySysfsFacts facts = tty_sysfs_facts(sysfs.string(), tty.number);
        EXPECT_EQ(facts.has_hardware, tty.has_hardware);
        EXPECT_EQ(facts.driver, tty.driver);
        const std::string usb = facts.usb ? facts.usb->vendor_id + ":" + facts.usb->product_id + " " +
                                                facts.usb->serial_number + " \"" + facts.usb->manufacturer +
                                                "\" \"" + facts.usb->product + "\""
                                          : "";
        EXPECT_EQ(usb, tty.usb);
    }
}

}  // namespace
