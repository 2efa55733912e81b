// The serial devices as a technician meets them: a device that is missing or refused, and the
// list to choose from when the port has no cable.
#include "vpc/serial_devices.h"

#include "vpc/vpc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <climits>
#include <fstream>
#include <termios.h>
#include <unistd.h>

namespace vpc {
namespace {

// Returns bare names in the order readdir gives them, unsorted. A directory that is missing or
// cannot be read gives the same empty list as an empty one, so callers loop over the result
// without a check.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Most PCs show /dev/ttyS0 to ttyS31 whether or not a UART is behind them; only one that opens
// and takes a terminal request is a port. Opened without waiting for carrier, closed at once.
bool Answers(const std::string& path)
{
    // O_NOCTTY keeps the probed port from becoming this process's controlling terminal, and
    // O_CLOEXEC keeps the descriptor out of any program started meanwhile.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    termios t{};
    bool ok = ::tcgetattr(fd, &t) == 0;
    ::close(fd);
    return ok;
}

std::string GroupName(gid_t gid)
{
    // A group number without an entry in the group database gives a null pointer; the text is
    // then, say, "number 20".
    const group* g = ::getgrgid(gid);
    return g != nullptr ? g->gr_name : "number " + std::to_string(gid);
}

// Resolves symbolic links, so that two names of one device compare equal. A path that does not
// exist gives an empty string, which callers use as their test for absence.
std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole text comes back. An
// empty path stays empty.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The first line of a sysfs attribute, without its line feed; empty when there is none.
std::string Attribute(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

// The other processes that have the device open, from their descriptors in /proc.
std::string Holders(const std::string& realDevice)
{
    std::string found;
    const std::string self = std::to_string(::getpid());
    for (const std::string& pid : Entries("/proc")) {
        // Only all-digit names in /proc are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        const std::string fds = "/proc/" + pid + "/fd";
        // The descriptors of a process this user may not inspect list as empty, so such a process
        // does not appear in the result.
        for (const std::string& fd : Entries(fds)) {
            char target[PATH_MAX];
            // readlink writes no terminating zero; the byte held back here leaves room for the one
            // added below.
            const ssize_t n = ::readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            // The link in /proc shows the device's resolved path, so the caller must pass the
            // result of RealPath, not a by-id name.
            if (realDevice != target) continue;
            found += (found.empty() ? "" : ", ") + pid + " (" + Attribute("/proc/" + pid + "/comm") + ")";
            // One match is enough: a process with several descriptors on the device is named once.
            break;
        }
    }
    return found;
}

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode)) return "a block device";
    return "not a character device";
}

} // namespace

std::string SysRoot()
{
    const char* root = std::getenv("TAVO_TEST_SYS_ROOT");
    return root != nullptr && *root != '\0' ? root : "/sys";
}

SerialDeviceInfo DescribeSerialDevice(const std::string& path)
{
    SerialDeviceInfo info;
    info.path = path;
    const std::string real = RealPath(path);
    // For a path that does not resolve, only the path is filled in; known stays false and
    // latencyMs stays -1.
    if (real.empty()) return info;
    const std::string byId = DeviceRoot() + "/serial/by-id";
    for (const std::string& name : Entries(byId))
        if (RealPath(byId + "/" + name) == real) info.byId = name;
    // Looked up before the sysfs check below, so a device sysfs does not know still gets its
    // holders.
    info.holders = Holders(real);

    // sysfs files the device under its kernel name, hence the resolved path: a by-id link to
    // /dev/ttyUSB0 leads to class/tty/ttyUSB0/device.
    const std::string tty = SysRoot() + "/class/tty/" + BaseName(real) + "/device";
    const std::string device = RealPath(tty);
    if (device.empty()) return info;
    info.known = true;
    // The driver entry is a link to the driver's directory, whose last component is the name. A
    // missing link passes through both calls as an empty string.
    info.driver = BaseName(RealPath(tty + "/driver"));
    const std::string latency = Attribute(tty + "/latency_timer");
    // atoi would turn unreadable text into 0, a plausible latency; requiring digits keeps -1 for
    // "no timer".
    if (!latency.empty() && latency.find_first_not_of("0123456789") == std::string::npos)
        info.latencyMs = std::atoi(latency.c_str());
    // The USB device is the first directory above the interface that has a vendor number.
    std::string dir = device;
    // Looks at the device's own directory and at most three above it. For .../1-2/1-2:1.0/ttyUSB0
    // the third look, at 1-2, finds the number. The size test stops the climb at the root.
    for (int up = 0; up < 4 && dir.size() > 1; ++up, dir = dir.substr(0, dir.rfind('/'))) {
        const std::string vendorId = Attribute(dir + "/idVendor");
        if (vendorId.empty()) continue;
        info.usbId = vendorId + ":" + Attribute(dir + "/idProduct");
        info.vendor = Attribute(dir + "/manufacturer");
        info.product = Attribute(dir + "/product");
        info.serial = Attribute(dir + "/serial");
        break;
    }
    return info;
}

std::string AdapterSummary(const SerialDeviceInfo& info)
{
    std::vector<std::string> parts;
    // The driver stands in only when the USB device gives no product text, so an adapter without
    // any texts may read "driver cdc_acm".
    if (!info.product.empty()) parts.push_back(info.product);
    else if (!info.driver.empty()) parts.push_back("driver " + info.driver);
    if (!info.serial.empty()) parts.push_back("serial " + info.serial);
    if (info.latencyMs >= 0) parts.push_back("latency " + std::to_string(info.latencyMs) + " ms");
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Appends to the text without clearing it, so the caller passes an empty string for a fresh
// listing.
int ListSerialPorts(std::string& text)
{
    int count = 0;
    for (const std::string& path : SerialDevices()) {
        if (path.find("/serial/by-id/") != std::string::npos) continue; // shown with the node they name
        const SerialDeviceInfo d = DescribeSerialDevice(path);
        std::string line = d.path;
        // A label is written only with a value, so a line omits what is unknown.
        auto add = [&line](const std::string& label, const std::string& value) {
            if (!value.empty()) line += "  " + label + value;
        };
        add("by-id ", d.byId);
        add("driver ", d.driver);
        add("usb ", d.usbId);
        // The quotes are added only around a text that exists; an empty pair would count as a
        // value and be printed.
        add("vendor ", d.vendor.empty() ? "" : "\"" + d.vendor + "\"");
        add("product ", d.product.empty() ? "" : "\"" + d.product + "\"");
        add("serial ", d.serial);
        add("latency ", d.latencyMs >= 0 ? std::to_string(d.latencyMs) + " ms" : "");
        line += d.holders.empty() ? "  free" : "  in use by " + d.holders;
        text += line + "\n";
        ++count;
    }
    return count;
}

std::string DeviceRoot()
{
    const char* root = std::getenv("TAVO_TEST_DEV_ROOT");
    return root != nullptr && *root != '\0' ? root : "/dev";
}

std::vector<std::string> SerialDevices()
{
    const std::string root = DeviceRoot();
    std::vector<std::string> found;
    for (const std::string& name : Entries(root)) {
        const std::string path = root + "/" + name;
        // USB adapters are accepted by name alone and are not opened; only the ttyS names are
        // probed.
        if (StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM")) found.push_back(path);
        else if (StartsWith(name, "ttyS") && Answers(path)) found.push_back(path);
    }
    const std::string byId = root + "/serial/by-id";
    for (const std::string& name : Entries(byId)) found.push_back(byId + "/" + name);
    // unique removes only neighbouring duplicates, so the sort must come first. It also puts the
    // serial/by-id names ahead of the tty nodes.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::string SerialDeviceChoice(int portIndex)
{
    std::vector<std::string> devices = SerialDevices();
    if (devices.empty()) return "";
    std::string text = "serial devices here: ";
    for (size_t i = 0; i < devices.size(); ++i) text += (i ? ", " : "") + devices[i];
    // portIndex counts from 0 while the variables count from 1: index 0 names TAVO_COM1.
    return text + ": set TAVO_COM" + std::to_string(portIndex + 1) + " to one of them";
}

std::string NotASerialDevice(int portIndex, const std::string& kind)
{
    const std::string choice = SerialDeviceChoice(portIndex);
    return "not a serial device (" + kind + "); " +
           (choice.empty() ? "name the serial adapter's device (ls /dev/serial/by-id/)" : choice);
}

std::string DeviceProblem(int portIndex, const std::string& path)
{
    struct stat st {};
    // stat follows links, so a by-id link whose adapter was unplugged also ends in ENOENT and gets
    // the list of devices.
    if (::stat(path.c_str(), &st) != 0) {
        std::string reason = std::strerror(errno);
        if (errno == ENOENT) {
            reason = "no such device (is the adapter plugged in?)";
            std::string choice = SerialDeviceChoice(portIndex);
            if (!choice.empty()) reason += "; " + choice;
        }
        return reason;
    }
    // Rights are tested before the kind: a regular file the user may read and write is reported as
    // not a serial device, one the user may not is reported by its rights.
    if (::access(path.c_str(), R_OK | W_OK) == 0) {
        return S_ISCHR(st.st_mode) ? "" : NotASerialDevice(portIndex, KindOf(st.st_mode));
    }
    std::string reason = std::strerror(errno);
    // Joining the group helps only if it may both read and write: 0660 passes this test, 0640 goes
    // to the branch below.
    if (errno == EACCES && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        const std::string owner = GroupName(st.st_gid);
        reason += "; the device belongs to the group " + owner + ": add your user to it (sudo usermod -aG " +
                  owner + " $USER) and log in again";
    } else if (errno == EACCES) {
        // The group may not use it either: only other rights on the device help.
        char mode[8];
        // The mask drops the file type bits and leaves at most four octal digits, such as 0600,
        // which fit the buffer with their terminating zero.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        reason += std::string("; the device's rights (") + mode + ") do not let its group use it: a udev rule " +
                  "giving it to a group you belong to helps";
    }
    return reason;
}

} // namespace vpc

namespace vpc {

int PrintSerialPorts()
{
    std::string text;
    const int count = ListSerialPorts(text);
    // The hint for an empty list names DeviceRoot(), the directory that was searched, which need
    // not be /dev.
    if (count > 0) ConsoleWrite(1, text.data(), text.size());
    else ErrPrintf("tavo: no serial devices here (USB-serial adapters show up as %s/ttyUSB* or %s/ttyACM*)\n",
                   DeviceRoot().c_str(), DeviceRoot().c_str());
    return count;
}

} // namespace vpc
