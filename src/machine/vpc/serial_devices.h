// What a person needs to hear about the machine's serial devices: why a named device cannot be
// used and which devices there are to choose from. Internal to the virtual PC.
#pragma once

#include <string>
#include <vector>

namespace vpc {

// The directory the serial devices are looked for in: /dev, or TAVO_TEST_DEV_ROOT (tests only,
// a fake device directory).
std::string DeviceRoot();

// The serial devices of this machine, as names to put into TAVO_COMn: /dev/ttyUSB* and
// /dev/ttyACM*, the /dev/ttyS* that answer as terminals, and the names under
// /dev/serial/by-id/ (stable across replugging). Sorted, each once.
std::vector<std::string> SerialDevices();

// "serial devices here: A, B: set TAVO_COM1 to one of them", or empty when there are none.
std::string SerialDeviceChoice(int portIndex);

// Why a device path cannot be used as a cable, with what helps; empty when it exists, is a
// character device and this process may open it for reading and writing. Nothing is opened,
// so no modem line moves.
std::string DeviceProblem(int portIndex, const std::string& path);

// The directory sysfs is looked for in: /sys, or TAVO_TEST_SYS_ROOT (tests only).
std::string SysRoot();

// What sysfs and /proc tell about one serial device, without opening it (no modem line moves).
struct SerialDeviceInfo {
    std::string path;     // the device node
    std::string byId;     // its name under /dev/serial/by-id, or empty
    std::string driver;   // the kernel driver (ftdi_sio, cdc_acm, serial), or empty
    std::string usbId;    // vendor:product in hexadecimal, or empty
    std::string vendor, product, serial; // the USB device's texts, or empty
    int latencyMs = -1;   // the adapter's latency timer, -1 where it has none
    std::string holders;  // "1234 (minicom)" for each other process that has it open, or empty
    bool known = false;   // sysfs knows the device (a pseudo-terminal it does not)
};
SerialDeviceInfo DescribeSerialDevice(const std::string& path);

// "FT232R USB UART, serial A9XYZ, latency 1 ms": what names the adapter to a person.
std::string AdapterSummary(const SerialDeviceInfo& info);

// The listing of tavo --list-ports: one line per device node; the number of devices.
int ListSerialPorts(std::string& text);

// "not a serial device (KIND); " and what helps: the devices there are, or where to look.
std::string NotASerialDevice(int portIndex, const std::string& kind);

} // namespace vpc
