// The serial port as a technician meets it: a named device that is missing or refused leaves
// the port out with one line that says why and what helps; a port without a cable lists the
// serial devices the PC has. The devices are a fake device directory (TAVO_TEST_DEV_ROOT) and
// a pseudo-terminal.
#include "../config/run_tavo.h"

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
        runAs.insert(runAs.end(), {TAVO_EXE, "S25", "/nocheck"});
        const fs::path program = runAs.front();
        return RunProgram(program, std::vector<std::string>(runAs.begin() + 1, runAs.end()), work_, Env(com1));
    }
    static long Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }
    void Touch(const std::string& name) { WriteFile(dev_ / name, ""); }

    Scratch scratch_;
    fs::path work_, dev_;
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

// As root every device opens, so the program runs as nobody then (setpriv), with the scratch
// directory opened to it. What helps depends on whether the device's group may use it.
TEST_F(DeviceLine, RefusedDeviceSaysWhatHelps) {
    const fs::path device = dev_ / "ttyUSB0";
    Touch("ttyUSB0");
    std::vector<std::string> prefix;
    const bool root = geteuid() == 0;
    if (root) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        ASSERT_EQ(chmod(work_.c_str(), 0777), 0);
        ASSERT_EQ(chmod(dev_.c_str(), 0755), 0);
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        std::vector<std::string> prefix;
        if (c.unprivileged && root) {
            if (!fs::exists("/usr/bin/setpriv")) {
                ADD_FAILURE() << "running as root without setpriv: not tried";
                continue;
            }
            prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            ASSERT_EQ(chmod(work_.c_str(), 0777), 0);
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

TEST_F(DeviceLine, PortWithoutCableOnAPcWithoutSerialDevicesSaysNothingMore) {
    for (const std::string com1 : {"none", ""}) {
        SCOPED_TRACE(com1);
        const RunResult r = Update(com1);
        EXPECT_EQ(r.status, kPortMissing) << r.out << r.err;
        EXPECT_EQ(r.err, "") << r.err;
    }
}

} // namespace
