// What a record of the run needs from the machine: a whole line appended to a shared file,
// the host's name, the time in UTC and what stands behind a COM port.
#pragma once

#include <cstdint>
#include <string>

namespace vpc {

// $TAVO_LOG, else updates.jsonl in the user's state directory (made when missing); empty when
// there is no place for it.
std::string UpdateLogPath();

// Appends the line (its newline included) in one write of the whole, so that programs sharing
// the file never interleave; a symbolic link as the last name is refused. Empty when it was
// written, else why not.
std::string AppendWholeLine(const std::string& path, const std::string& line);

// The host's name; empty when it has none.
std::string HostName();

// "2027-01-01T21:27:31Z" for seconds since the epoch.
std::string UtcTimestamp(int64_t seconds);

// What COM(portIndex + 1) is connected to: the cable's address as TAVO_COMn names it, and for a
// serial device the adapter behind it, as sysfs tells (empty where it does not).
struct PortDescription {
    std::string address;  // /dev/ttyUSB0, unix:PATH, tcp:..., loop, none; empty: the default
    std::string device;   // the device node, where the address is one
    std::string driver, usbId, vendor, product, serial;
};
PortDescription DescribePort(int portIndex);

} // namespace vpc
