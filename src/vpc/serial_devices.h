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

// "not a serial device (KIND); " and what helps: the devices there are, or where to look.
std::string NotASerialDevice(int portIndex, const std::string& kind);

} // namespace vpc
