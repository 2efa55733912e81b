// The serial port as a technician meets it: a named device that is missing or refused leaves
// the port out with one line that says why and what helps; a port without a cable lists the
// serial devices the PC has. The devices are a fake device directory (TAVO_TEST_DEV_ROOT) and
// a pseudo-terminal.
#include "run_tavo.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <grp.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

namespace {

using namespace tavo_test;

constexpr int kPortMissing = 209;

class DeviceLine : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = scratch_.Dir();
        dev_ = work_ / "dev";
        fs::create_directories(dev_);
        const RunResult built = BuildSmallImage(XBITOOL_EXE, work_);
        ASSERT_EQ(built.status, 0) << built.err;
        WriteFile(work_ / "TAVO.INI", "COM = 1\nLANGUAGE = ENGLISH\nCHECKBOOTBOX = NO\n");
    }
    std::map<std::string, std::string> Env(const std::string& com1) {
        return {{"TAVO_COM1", com1}, {"TAVO_TEST_DEV_ROOT", dev_.string()}, {"TMP", work_.string()},
                {"NO_COLOR", "1"}};
    }
    // runAs: a program and its arguments that run tavo (setpriv), empty to run it directly.
    RunResult Update(const std::string& com1, std::vector<std::string> runAs = {}) {
        runAs.insert(runAs.end(), {program_.string(), "S25", "/nocheck"});
        const fs::path program = runAs.front();
        return RunProgram(program, std::vector<std::string>(runAs.begin() + 1, runAs.end()), work_, Env(com1));
    }
    static long Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }
    void Touch(const std::string& name) { WriteFile(dev_ / name, ""); }

    // The first directory on the way to path that others may not enter; empty when there is none.
    static fs::path ClosedToOthers(const fs::path& path) {
        for (fs::path p = fs::absolute(path); ; p = p.parent_path()) {
            struct stat st {};
            if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return p;
            if (p == p.root_path()) return {};
        }
    }

    // As root every device opens, so a refusal is tried as nobody (setpriv): the scratch
    // directory opened to it and a copy of the program in there, as the build may lie in a
    // directory only root may enter (a root user's home). Fills prefix; on failure says why.
    std::string RunAsNobody(std::vector<std::string>& prefix) {
        if (!fs::exists("/usr/bin/setpriv")) return "running as root without setpriv";
        if (const fs::path closed = ClosedToOthers(work_.parent_path()); !closed.empty())
            return "running as root, and nobody cannot enter " + closed.string() +
                   " on the way to the scratch directory (set TMPDIR to an open one)";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        if (chmod(work_.c_str(), 0777) != 0 || chmod(dev_.c_str(), 0755) != 0) return "cannot open the scratch directory";
        if (program_ == TAVO_EXE) {
            program_ = work_ / "tavo";
            fs::copy_file(TAVO_EXE, program_);
            fs::permissions(program_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
        }
        return {};
    }

    Scratch scratch_;
    fs::path work_, dev_;
    fs::path program_ = TAVO_EXE;
};

TEST_F(DeviceLine, MissingDeviceNamesPortDeviceReasonAndTheDevicesThere) {
    Touch("ttyUSB0");
    const std::string wanted = (dev_ / "ttyUSB1").string();
    const RunResult r = Update(wanted);
    EXPECT_EQ(r.status, kPortMissing) << r.out << r.err;
    EXPECT_EQ(r.err, "COM1 -> " + wanted + ": no such device (is the adapter plugged in?); serial devices here: " +
                         (dev_ / "ttyUSB0").string() + ": set TAVO_COM1 to one of them; COM1 is left out\n");
    EXPECT_NE(r.out.find("COM 1 is not available on this PC"), std::string::npos) << r.out;
}

TEST_F(DeviceLine, MissingSimulatorSocketLeavesThePortOut) {
    const RunResult r = Update("unix:" + (work_ / "phone.sock").string());
    EXPECT_EQ(r.status, kPortMissing) << r.out << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("COM1 -> unix:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory (is phonesim running?); COM1 is left out"), std::string::npos)
        << r.err;
}

// What helps depends on whether the device's group may use it.
TEST_F(DeviceLine, RefusedDeviceSaysWhatHelps) {
    const fs::path device = dev_ / "ttyUSB0";
    Touch("ttyUSB0");
    std::vector<std::string> prefix;
    const bool root = geteuid() == 0;
    if (root) {
        if (const std::string why = RunAsNobody(prefix); !why.empty()) GTEST_SKIP() << why;
    }
    struct stat st {};
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    const group* owner = getgrgid(st.st_gid);
    ASSERT_NE(owner, nullptr);
    const std::string name = owner->gr_name;
    const struct {
        mode_t mode;
        std::string help;
    } cases[] = {
        {0660, "the device belongs to the group " + name + ": add your user to it (sudo usermod -aG " + name +
                   " $USER) and log in again"},
        {0600, "the device's rights (0600) do not let its group use it: a udev rule giving it to a group you "
               "belong to helps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Not root: the owner is refused only with no rights at all, and the group may not either.
        if (!root && c.mode == 0660) continue;
        ASSERT_EQ(chmod(device.c_str(), root ? c.mode : 0), 0);
        const RunResult r = Update(device.string(), prefix);
        EXPECT_EQ(r.status, kPortMissing) << r.out << r.err;
        const std::string help = root ? c.help
                                      : "the device's rights (0000) do not let its group use it: a udev rule "
                                        "giving it to a group you belong to helps";
        EXPECT_EQ(r.err, "COM1 -> " + device.string() + ": Permission denied; " + help + "; COM1 is left out\n");
    }
}

// A pseudo-terminal as a serial device another program may hold: the far end (master) and
// the near end (slave) as that program has it open.
struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
            path = ptsname(master);
            slave = open(path.c_str(), O_RDWR | O_NOCTTY); // inherited by the program run
        }
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    void CloseFarEnd() {
        close(master);
        master = -1;
    }
    int master = -1, slave = -1;
    std::string path;
};

// A device that opens but cannot work as a serial port leaves the port out from the start,
// with the one line, and the run ends as for a missing port, without trying a phone there.
TEST_F(DeviceLine, DeviceThatCannotWorkLeavesThePortOutAtOnce) {
    const std::string noDevices = "name the serial adapter's device (ls /dev/serial/by-id/)";
    const std::string inUse = "the device is in use: another program ";
    struct Case {
        const char* name;
        std::function<std::string(Pty&)> device; // makes it, gives its path
        std::string reason;
        bool unprivileged; // the refusal does not hold for root: run as nobody
    };
    const Case cases[] = {
        {"regular file",
         [&](Pty&) {
             WriteFile(work_ / "ttyUSB0", "not a device");
             return (work_ / "ttyUSB0").string();
         },
         "not a serial device (a regular file); " + noDevices, false},
        {"directory",
         [&](Pty&) {
             fs::create_directories(work_ / "serial");
             return (work_ / "serial").string();
         },
         "not a serial device (a directory); " + noDevices, false},
        {"/dev/null", [](Pty&) { return std::string("/dev/null"); }, "not a serial device (not a terminal); " + noDevices,
         false},
        {"pseudo-terminal held exclusively",
         [](Pty& pty) {
             if (ioctl(pty.slave, TIOCEXCL) != 0) return std::string();
             chmod(pty.path.c_str(), 0666);
             return pty.path;
         },
         inUse + "holds it exclusively; end that program", true},
        {"pseudo-terminal locked",
         [](Pty& pty) { return flock(pty.slave, LOCK_EX | LOCK_NB) == 0 ? pty.path : std::string(); },
         inUse + "has locked it; end that program", false},
        // Still open in the program run (inherited), its far end gone: as an adapter pulled.
        {"pseudo-terminal whose far end is closed",
         [](Pty& pty) {
             pty.CloseFarEnd();
             return "/proc/self/fd/" + std::to_string(pty.slave);
         },
         "the device does not work (Input/output error): was the adapter pulled, or the far end closed? plug it "
         "in again",
         false},
        {"pseudo-terminal whose far end is closed, by its name",
         [&](Pty& pty) {
             fs::create_symlink(pty.path, work_ / "adapter");
             pty.CloseFarEnd();
             return (work_ / "adapter").string();
         },
         "no such device (is the adapter plugged in?)", false},
    };
    const bool root = geteuid() == 0;
    std::string notTried;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        std::vector<std::string> prefix;
        if (c.unprivileged && root) {
            if (const std::string why = RunAsNobody(prefix); !why.empty()) {
                notTried += std::string(c.name) + ": " + why + "\n";
                continue;
            }
        }
        const std::string device = c.device(pty);
        ASSERT_FALSE(device.empty()) << "the device could not be made";
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = Update(device, prefix);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.status, kPortMissing) << r.out << r.err;
        EXPECT_EQ(r.err, "COM1 -> " + device + ": " + c.reason + "; COM1 is left out\n");
        EXPECT_NE(r.out.find("COM 1 is not available on this PC"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("nevertheless"), std::string::npos) << r.out;
        // Trying a phone there takes half a minute.
        EXPECT_LT(took, std::chrono::seconds(10));
    }
    if (!notTried.empty()) GTEST_SKIP() << "not tried: " << notTried;
}

TEST_F(DeviceLine, PortWithoutCableListsTheSerialDevices) {
    // A ttyS that is a terminal answers and is listed; one that is not is left out, as the
    // ttyS entries without a UART behind them are.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    fs::create_symlink(ptsname(master), dev_ / "ttyS2");
    Touch("ttyS1");
    Touch("ttyACM0");
    Touch("ttyUSB0");
    fs::create_directories(dev_ / "serial/by-id");
    fs::create_symlink("../../ttyUSB0", dev_ / "serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0");

    const RunResult r = Update("none");
    close(master);
    EXPECT_EQ(r.status, kPortMissing) << r.out << r.err;
    EXPECT_EQ(r.err, "COM1 has no cable (TAVO_COM1=none); serial devices here: " +
                         (dev_ / "serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0").string() + ", " +
                         (dev_ / "ttyACM0").string() + ", " + (dev_ / "ttyS2").string() + ", " +
                         (dev_ / "ttyUSB0").string() + ": set TAVO_COM1 to one of them\n");
}

// --list-ports on a fake /dev and /sys: an FTDI adapter with its by-id name and latency timer,
// an ACM device another process holds, a ttyS without a UART (left out).
TEST_F(DeviceLine, ListPortsDescribesEachDevice) {
    const fs::path sys = work_ / "sys";
    const fs::path usb1 = sys / "devices/pci0000:00/usb1/1-1", usb2 = sys / "devices/pci0000:00/usb1/1-2";
    for (const auto& [file, text] : std::map<fs::path, std::string>{
             {usb1 / "idVendor", "0403\n"}, {usb1 / "idProduct", "6001\n"}, {usb1 / "manufacturer", "FTDI\n"},
             {usb1 / "product", "FT232R USB UART\n"}, {usb1 / "serial", "A9XYZ\n"},
             {usb1 / "1-1:1.0/ttyUSB0/latency_timer", "16\n"},
             {usb2 / "idVendor", "2341\n"}, {usb2 / "idProduct", "0043\n"}, {usb2 / "1-2:1.0/bInterfaceClass", "02\n"}})
        WriteFile(file, text);
    fs::create_directories(sys / "bus/usb-serial/drivers/ftdi_sio");
    fs::create_directories(sys / "bus/usb/drivers/cdc_acm");
    fs::create_symlink(sys / "bus/usb-serial/drivers/ftdi_sio", usb1 / "1-1:1.0/ttyUSB0/driver");
    fs::create_symlink(sys / "bus/usb/drivers/cdc_acm", usb2 / "1-2:1.0/driver");
    fs::create_directories(sys / "class/tty/ttyUSB0");
    fs::create_directories(sys / "class/tty/ttyACM0");
    fs::create_symlink(usb1 / "1-1:1.0/ttyUSB0", sys / "class/tty/ttyUSB0/device");
    fs::create_symlink(usb2 / "1-2:1.0", sys / "class/tty/ttyACM0/device");
    Touch("ttyUSB0");
    Touch("ttyACM0");
    Touch("ttyS0");
    fs::create_directories(dev_ / "serial/by-id");
    fs::create_symlink("../../ttyUSB0", dev_ / "serial/by-id/usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0");
    const int held = open((dev_ / "ttyACM0").c_str(), O_RDWR);
    ASSERT_GE(held, 0);

    std::map<std::string, std::string> env = Env("none");
    env["TAVO_TEST_SYS_ROOT"] = sys.string();
    RunResult r = RunProgram(TAVO_EXE, {"--list-ports"}, work_, env);
    const std::string me = std::to_string(getpid());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(Lines(r.out), 2) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              (dev_ / "ttyACM0").string() + "  driver cdc_acm  usb 2341:0043  in use by " + me + " (" +
                  ReadFile("/proc/self/comm").substr(0, ReadFile("/proc/self/comm").size() - 1) + ")\n");
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
              (dev_ / "ttyUSB0").string() + "  by-id usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0  driver ftdi_sio"
                                            "  usb 0403:6001  vendor \"FTDI\"  product \"FT232R USB UART\"  serial A9XYZ"
                                            "  latency 16 ms  free\n");
    close(held);

    // No device at all: nothing on standard output, a line on standard error, status 1.
    for (const char* name : {"ttyUSB0", "ttyACM0", "serial/by-id/usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0"})
        fs::remove(dev_ / name);
    r = RunProgram(TAVO_EXE, {"--list-ports"}, work_, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("no serial devices here"), std::string::npos) << r.err;
}

TEST_F(DeviceLine, PortWithoutCableOnAPcWithoutSerialDevicesSaysNothingMore) {
    for (const std::string com1 : {"none", ""}) {
        SCOPED_TRACE(com1);
        const RunResult r = Update(com1);
        EXPECT_EQ(r.status, kPortMissing) << r.out << r.err;
        EXPECT_EQ(r.err, "") << r.err;
    }
}

} // namespace
