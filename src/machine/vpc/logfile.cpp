// The record's file and what it says about the machine.
#include "vpc/logfile.h"

#include "vpc/machine.h"
#include "vpc/places.h"
#include "vpc/serial_devices.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vpc {

// A path from TAVO_LOG is returned as it stands, with no directory made for it; a variable set to
// nothing counts as unset.
std::string UpdateLogPath() {
    const char* named = std::getenv("TAVO_LOG");
    if (named != nullptr && named[0] != '\0') return named;
    const std::string directory = UserStateDirectory();
    if (directory.empty() || !MakeDirectories(directory)) return "";
    return directory + "/updates.jsonl";
}

std::string AppendWholeLine(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    ssize_t written;
    // Only an interrupted write that wrote nothing is repeated. A short write is reported, not
    // continued: the rest could land behind another program's line.
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // Kept at once, because later calls, close among them, may overwrite errno.
    const int writeError = errno;
    std::string why;
    if (written < 0)
        why = std::strerror(writeError);
    else if (static_cast<size_t>(written) != line.size())
        why = "only " + std::to_string(written) + " of " + std::to_string(line.size()) + " bytes written";
    // A failing close counts too, but an earlier write error is the one reported.
    if (::close(fd) < 0 && why.empty()) why = std::strerror(errno);
    return why;
}

std::string HostName() {
    // Zero-filled, with the last byte held back from gethostname, so that a truncated name still
    // ends in a null.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::string UtcTimestamp(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm utc {};
    // Fails when the year does not fit the int in tm.
    if (::gmtime_r(&t, &utc) == nullptr) return "";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

PortDescription DescribePort(int portIndex) {
    PortDescription port;
    port.address = ComPortAddress(portIndex);
    // Only a path goes on to the device lookup: /dev/ttyUSB0 does, while loop or unix:PATH returns
    // with just the address set.
    if (port.address.empty() || port.address[0] != '/') return port;
    port.device = port.address;
    const SerialDeviceInfo info = DescribeSerialDevice(port.device);
    port.driver = info.driver;
    port.usbId = info.usbId;
    port.vendor = info.vendor;
    port.product = info.product;
    port.serial = info.serial;
    return port;
}

} // namespace vpc
