// The serial port as a technician meets it: a named device that is missing or refused leaves
// the port out with one line that says why and what helps; a port without a cable lists the
// serial devices the PC has. The devices are a fake device directory (TAVO_TEST_DEV_ROOT) and
// a pseudo-terminal.
#include "../config/run_tavo.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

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

// As root every device opens, so the program runs as nobody then (setpriv), with the scratch
// directory opened to it and a copy of the program in there: the build may lie in a directory
// only root may enter (a root user's home). What helps depends on whether the device's group
// may use it.
TEST_F(DeviceLine, RefusedDeviceSaysWhatHelps) {
    const fs::path device = dev_ / "ttyUSB0";
    Touch("ttyUSB0");
    std::vector<std::string> prefix;
    const bool root = geteuid() == 0;
    if (root) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv";
        if (const fs::path closed = ClosedToOthers(work_.parent_path()); !closed.empty())
            GTEST_SKIP() << "running as root, and nobody cannot enter " << closed
                         << " on the way to the scratch directory (set TMPDIR to an open one)";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        ASSERT_EQ(chmod(work_.c_str(), 0777), 0);
        ASSERT_EQ(chmod(dev_.c_str(), 0755), 0);
        program_ = work_ / "tavo";
        fs::copy_file(TAVO_EXE, program_);
        fs::permissions(program_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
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
