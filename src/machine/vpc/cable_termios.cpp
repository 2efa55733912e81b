// A real serial device through termios: raw mode, the UART's line settings as they change,
// DTR/RTS out, CTS/DSR/RI/DCD polled in. The settings found at open are put back at the end.
#include "vpc/cable.h"
#include "vpc/serial_devices.h"
#include "vpc/cable_termios2.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace vpc {
namespace {

// TAVO_TEST_SYS_ROOT stands in for /sys in the tests of the whole program.
std::string& SysfsRoot()
{
    static auto* root = new std::string(std::getenv("TAVO_TEST_SYS_ROOT") ? std::getenv("TAVO_TEST_SYS_ROOT") : "/sys");
    return *root;
}

struct Speed {
    uint32_t baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
    {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
};

bool StandardSpeed(uint32_t baud, speed_t& code)
{
    for (const Speed& s : kSpeeds) {
        if (s.baud == baud) {
            code = s.code;
            return true;
        }
    }
    return false;
}

// Receiving with PARMRK: 0xFF 0xFF is a data 0xFF, 0xFF 0x00 c a character c received with a
// parity or framing error (c = 0 also for a break), across read boundaries.
class MarkDecoder {
public:
    template <typename Emit>
    void Feed(const uint8_t* data, size_t count, bool parityOn, Emit emit)
    {
        for (size_t i = 0; i < count; ++i) {
            uint8_t b = data[i];
            switch (state_) {
            case 0:
                if (b == 0xFF) {
                    state_ = 1;
                } else {
                    emit(RxChar{b, false, false, false});
                }
                break;
            case 1:
                if (b == 0x00) {
                    state_ = 2;
                } else {
                    emit(RxChar{b, false, false, false}); // 0xFF 0xFF, or a stray 0xFF
                    state_ = 0;
                }
                break;
            default: {
                RxChar c{b, false, false, false};
                if (b == 0 || !parityOn) c.framingError = true;
                else c.parityError = true;
                emit(c);
                state_ = 0;
                break;
            }
            }
        }
    }
    void Reset() { state_ = 0; }

private:
    int state_ = 0;
};

class TermiosCable : public Cable {
public:
    TermiosCable(int portIndex, std::string path) : portIndex_(portIndex), path_(std::move(path)) {}
    ~TermiosCable() override { RestoreHost(); }

    // Opens the device for the run and makes sure it can work as a serial port: a terminal,
    // not held by another program, not hung up. Empty when it can, else why not and what
    // helps; the descriptor is held (locked, exclusive) until Plug takes it or the end.
    std::string Open()
    {
        int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EBUSY) return "the device is in use: another program holds it exclusively; end that program";
            if (Gone(errno)) return NotWorking(errno);
            return std::strerror(errno);
        }
        std::string problem;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && !S_ISCHR(st.st_mode)) {
            problem = NotASerialDevice(portIndex_, "not a character device");
        } else if (::tcgetattr(fd, &saved_) < 0) {
            problem = errno == ENOTTY ? NotASerialDevice(portIndex_, "not a terminal")
                                      : Gone(errno) ? NotWorking(errno) : std::string(std::strerror(errno));
        } else if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
            problem = errno == EWOULDBLOCK ? "the device is in use: another program has locked it; end that program"
                                           : std::strerror(errno);
        } else {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) problem = NotWorking(EIO);
        }
        if (!problem.empty()) {
            ::close(fd); // the lock goes with it
            return problem;
        }
        // Exclusive use: nobody else may open it while we run. Not every driver offers it.
        exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
        held_ = fd;
        return "";
    }

    void Plug() override
    {
        if (held_ < 0) {
            if (std::string problem = Open(); !problem.empty()) {
                Report(problem);
                return;
            }
        }
        const int fd = held_;
        held_ = -1;
        int lines = 0;
        if (::ioctl(fd, TIOCMGET, &lines) == 0) {
            savedLines_ = lines;
            haveModemLines_ = true;
        } else {
            NoModemLines(errno);
        }
        fd_ = fd;
        Apply();
        ApplyOutputs();
        LowLatency();
        // Name the adapter behind the port, so that the technician sees which one is used.
        const SerialDeviceInfo adapter = DescribeSerialDevice(path_);
        if (adapter.known)
            QueueCableReport("COM" + std::to_string(portIndex_ + 1) + " = " + path_ + " (" + AdapterSummary(adapter) + ")");
    }

    void SetLine(const simwire::Line& line) override
    {
        if (line == line_ && applied_) return;
        line_ = line;
        if (fd_ >= 0 && !failed_) Apply();
    }

    void SetOutputs(uint8_t lines) override
    {
        outputs_ = lines;
        if (fd_ >= 0 && !failed_) ApplyOutputs();
    }

    // Read when asked (a program polling MSR sees the lines of now), at most once a
    // millisecond: a tight loop on the status registers costs no system call per access.
    uint8_t Inputs() override
    {
        if (failed_) return 0;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        const int64_t nowMs = int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
        if (fd_ >= 0 && haveModemLines_ && nowMs != linesReadMs_) ReadModemLines(nowMs);
        return inputs_;
    }

    bool Send(uint8_t byte) override
    {
        if (fd_ < 0 || failed_) return true;
        if (out_.size() >= kOutLimit) {
            Flush();
            if (out_.size() >= kOutLimit) return false;
        }
        out_.push_back(byte);
        return true;
    }

    bool Receive(const simwire::Line& receiver, RxChar& out) override
    {
        (void)receiver; // the device's own UART has judged the character
        if (inbox_.empty()) return false;
        out = inbox_.front();
        inbox_.pop_front();
        return true;
    }

    void Pump() override
    {
        if (fd_ < 0 || failed_) return;
        Flush();
        uint8_t buffer[1024];
        while (!failed_ && inbox_.size() < kInboxLimit) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                Failed(errno);
                return;
            }
            if (n == 0) {
                // Nothing waiting, or a device that was hung up (a pulled USB adapter reads
                // as empty for ever): only the hang-up tells them apart.
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                    Failed(EIO);
                    return;
                }
            }
            if (n <= 0) break;
            marks_.Feed(buffer, static_cast<size_t>(n), line_.parity != 'N',
                        [this](const RxChar& c) { inbox_.push_back(c); });
        }
        if (haveModemLines_ && !failed_) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
            ReadModemLines(int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000);
        }
    }

    int WaitFd(short& events) const override
    {
        if (fd_ < 0 || failed_) return -1;
        events = static_cast<short>((inbox_.size() < kInboxLimit ? POLLIN : 0) | (out_.empty() ? 0 : POLLOUT));
        return fd_;
    }

    bool NeedsPolling() const override { return fd_ >= 0 && haveModemLines_ && !failed_; }

    void RestoreHost() override
    {
        if (held_ >= 0) { // opened, never used
            if (exclusive_) ::ioctl(held_, TIOCNXCL);
            ::close(held_);
            held_ = -1;
        }
        if (fd_ < 0) return;
        Flush();
        // Nothing is left to do about a failure here: the process is ending.
        ::tcsetattr(fd_, TCSANOW, &saved_);
        if (haveModemLines_) ::ioctl(fd_, TIOCMSET, &savedLines_);
        if (lowLatencySet_) ::ioctl(fd_, TIOCSSERIAL, &savedSerial_);
        lowLatencySet_ = false;
        if (!timerPath_.empty()) WriteLatencyTimer(savedTimer_);
        timerPath_.clear();
        if (exclusive_) ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }

private:
    static constexpr size_t kOutLimit = 4096;
    static constexpr size_t kInboxLimit = 4096;

    void Report(const std::string& reason) { ReportCableProblem(portIndex_, path_, reason); }

    // Every character of a stop-and-wait exchange waits for the driver's delivery: ask for the
    // lowest latency the device allows while the program has it, and give it back at the end.
    // A driver without the setting (a pseudo-terminal) is left alone; one that refuses says so.
    void LowLatency()
    {
        struct serial_struct ss {};
        if (::ioctl(fd_, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
            savedSerial_ = ss;
            ss.flags |= ASYNC_LOW_LATENCY;
            if (::ioctl(fd_, TIOCSSERIAL, &ss) == 0) {
                lowLatencySet_ = true;
            } else if (errno == EPERM || errno == EACCES) {
                Report(std::string("the low-latency mode cannot be set (") + std::strerror(errno) +
                       "): characters may arrive late; the device must be opened by its owner or a "
                       "member of its group (dialout)");
            }
        }
        // USB-serial adapters (FTDI) hold received characters up to their latency timer (16 ms).
        char resolved[PATH_MAX];
        if (::realpath(path_.c_str(), resolved) == nullptr) return;
        std::string name = resolved;
        name = name.substr(name.rfind('/') + 1);
        const std::string timer = SysfsRoot() + "/class/tty/" + name + "/device/latency_timer";
        FILE* f = std::fopen(timer.c_str(), "r");
        if (f == nullptr) return; // no such timer
        int value = -1;
        const bool read = std::fscanf(f, "%d", &value) == 1;
        std::fclose(f);
        if (!read || value <= 1) return;
        timerPath_ = timer;
        savedTimer_ = value;
        if (!WriteLatencyTimer(1)) {
            const int error = errno;
            timerPath_.clear();
            Report("the adapter's latency timer stays at " + std::to_string(value) + " ms (" +
                   std::strerror(error) + "): a udev rule can set it, e.g. ATTR{latency_timer}=\"1\", "
                   "or run as a member of the group that may write " + timer);
        }
    }

    bool WriteLatencyTimer(int value)
    {
        FILE* f = std::fopen(timerPath_.c_str(), "w");
        if (f == nullptr) return false;
        const bool ok = std::fprintf(f, "%d\n", value) > 0;
        return std::fclose(f) == 0 && ok;
    }

    void ReadModemLines(int64_t nowMs)
    {
        linesReadMs_ = nowMs;
        int lines = 0;
        if (::ioctl(fd_, TIOCMGET, &lines) != 0) {
            if (Gone(errno)) Failed(errno);
            else NoModemLines(errno);
            return;
        }
        uint8_t in = 0;
        if (lines & TIOCM_CTS) in |= kModemCts;
        if (lines & TIOCM_DSR) in |= kModemDsr;
        if (lines & TIOCM_RI) in |= kModemRi;
        if (lines & TIOCM_CD) in |= kModemDcd;
        inputs_ = in;
    }

    static bool Gone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

    bool Lost() const override { return failed_; }

    static std::string NotWorking(int error)
    {
        return std::string("the device does not work (") + std::strerror(error) +
               "): was the adapter pulled, or the far end closed? plug it in again";
    }

    // The device went away under us (a USB adapter pulled, the far end of a pseudo-terminal
    // closed): said once, and from then on the port is unplugged; the program finds its phone
    // silent and ends as it does then. The settings are still put back at the end, where the
    // device lets us.
    void Failed(int error)
    {
        if (failed_) return;
        failed_ = true;
        out_.clear();
        inbox_.clear();
        inputs_ = 0;
        Report(std::string("the device stopped working (") + std::strerror(error) +
               "): was the adapter pulled? COM" + std::to_string(portIndex_ + 1) + " is unplugged from here on");
    }

    // A pseudo-terminal has no modem lines: data still flow, the lines stay low.
    void NoModemLines(int error)
    {
        haveModemLines_ = false;
        inputs_ = 0;
        if (modemWarned_) return;
        modemWarned_ = true;
        Report(std::string("no modem lines (") + std::strerror(error) +
               "): DTR/RTS are not sent, CTS/DSR/RI/DCD read as off");
    }

    void Apply()
    {
        applied_ = true;
        struct termios t = saved_;
        t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR |
                                            ICRNL | IXON | IXOFF | IXANY | INPCK);
        t.c_iflag |= PARMRK; // errored characters are marked, not dropped or passed as data
        if (line_.parity != 'N') t.c_iflag |= INPCK;
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
        t.c_cflag |= CLOCAL | CREAD;
        switch (line_.dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
        }
        switch (line_.parity) {
        case 'E': t.c_cflag |= PARENB; break;
        case 'O': t.c_cflag |= PARENB | PARODD; break;
        case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break; // stick parity: bit always 1
        case 'S': t.c_cflag |= PARENB | CMSPAR; break;          // stick parity: bit always 0
        default: break;
        }
        if (line_.stopBits == 2) t.c_cflag |= CSTOPB;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        speed_t code = B38400;
        bool standard = StandardSpeed(line_.baud, code);
        if (cfsetispeed(&t, code) < 0 || cfsetospeed(&t, code) < 0 || ::tcsetattr(fd_, TCSANOW, &t) < 0) {
            if (Gone(errno)) {
                Failed(errno);
                return;
            }
            Complain("cannot set " + simwire::Describe(line_) + ": " + std::strerror(errno));
            return;
        }
        if (!standard) {
            int error = SetCustomRate(fd_, line_.baud);
            if (error != 0) {
                Complain("rate " + std::to_string(line_.baud) + " not supported: " + std::strerror(error));
                return;
            }
        }
        marks_.Reset();
        // tcsetattr succeeds when any part took; a driver that cannot do mark/space parity or 5
        // data bits drops them silently. A pty keeps no framing at all and has warned already.
        constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
        struct termios now {};
        if (haveModemLines_ && ::tcgetattr(fd_, &now) == 0 && (now.c_cflag & kFraming) != (t.c_cflag & kFraming))
            Complain("the device does not take the framing of " + simwire::Describe(line_));
    }

    void ApplyOutputs()
    {
        if (!haveModemLines_) return;
        int set = 0, clear = 0;
        ((outputs_ & kModemDtr) ? set : clear) |= TIOCM_DTR;
        ((outputs_ & kModemRts) ? set : clear) |= TIOCM_RTS;
        if ((set != 0 && ::ioctl(fd_, TIOCMBIS, &set) < 0) || (clear != 0 && ::ioctl(fd_, TIOCMBIC, &clear) < 0)) {
            if (Gone(errno)) Failed(errno);
            else NoModemLines(errno);
        }
    }

    // Each distinct problem is said once, not at every change of the settings.
    void Complain(const std::string& reason)
    {
        if (reason == lastComplaint_) return;
        lastComplaint_ = reason;
        Report(reason);
    }

    void Flush() override
    {
        size_t done = 0;
        while (fd_ >= 0 && !failed_ && done < out_.size()) {
            ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && Gone(errno)) {
                Failed(errno);
                return;
            }
            if (n <= 0) break; // the driver's buffer is full: later
            done += static_cast<size_t>(n);
        }
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(done));
    }

    int portIndex_;
    std::string path_;
    int fd_ = -1;
    int held_ = -1; // opened and checked, not yet used
    struct termios saved_ {};
    int savedLines_ = 0;
    struct serial_struct savedSerial_ {};
    bool lowLatencySet_ = false;
    std::string timerPath_; // the latency timer we changed, empty when none
    int savedTimer_ = 0;
    bool exclusive_ = false;
    bool failed_ = false; // the device went away: unplugged from then on
    bool haveModemLines_ = false;
    bool modemWarned_ = false;
    bool applied_ = false;
    simwire::Line line_;
    uint8_t outputs_ = 0;
    uint8_t inputs_ = 0;
    int64_t linesReadMs_ = -1;
    std::vector<uint8_t> out_;
    std::deque<RxChar> inbox_;
    MarkDecoder marks_;
    std::string lastComplaint_;
};

} // namespace

void SetSysfsRootForTests(const std::string& root) { SysfsRoot() = root.empty() ? "/sys" : root; }

std::unique_ptr<Cable> MakeTermiosCable(int portIndex, const std::string& devicePath)
{
    return std::make_unique<TermiosCable>(portIndex, devicePath);
}

std::unique_ptr<Cable> OpenTermiosCable(int portIndex, const std::string& devicePath, std::string& problem)
{
    auto cable = std::make_unique<TermiosCable>(portIndex, devicePath);
    problem = cable->Open();
    if (!problem.empty()) return nullptr;
    return cable;
}

} // namespace vpc
