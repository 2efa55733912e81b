// A run ended by a signal from outside: the real serial device (a pseudo-terminal here) gets
// back every setting it had, the trace file holds what happened up to the signal, and the
// process dies of that signal. The signal comes during the wake-up of a run with nothing
// answering, which goes on until ESC.
#include "run_tavo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using tavo_test::BinDir;
using tavo_test::ReadAll;
using tavo_test::RunProgram;
using tavo_test::RunResult;
using tavo_test::Scratch;
using tavo_test::WriteFile;
namespace fs = std::filesystem;

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM};

// What a device's state is made of: the termios settings and what the modem-line request
// answers (a pseudo-terminal refuses it; the refusal must stay the same too).
struct DeviceState {
    termios t{};
    int linesResult = 0;
    int linesErrno = 0;
    int lines = 0;
};

DeviceState Read(int fd) {
    DeviceState s;
    EXPECT_EQ(::tcgetattr(fd, &s.t), 0);
    errno = 0;
    s.linesResult = ::ioctl(fd, TIOCMGET, &s.lines);
    s.linesErrno = s.linesResult == 0 ? 0 : errno;
    return s;
}

void ExpectSame(const DeviceState& before, const DeviceState& after) {
    EXPECT_EQ(after.t.c_iflag, before.t.c_iflag);
    EXPECT_EQ(after.t.c_oflag, before.t.c_oflag);
    EXPECT_EQ(after.t.c_cflag, before.t.c_cflag);
    EXPECT_EQ(after.t.c_lflag, before.t.c_lflag);
    for (size_t i = 0; i < NCCS; ++i) EXPECT_EQ(after.t.c_cc[i], before.t.c_cc[i]) << "c_cc[" << i << "]";
    EXPECT_EQ(cfgetispeed(&after.t), cfgetispeed(&before.t));
    EXPECT_EQ(cfgetospeed(&after.t), cfgetospeed(&before.t));
    EXPECT_EQ(after.linesResult, before.linesResult);
    EXPECT_EQ(after.linesErrno, before.linesErrno);
    EXPECT_EQ(after.lines, before.lines);
}

// The program as a child of its own: its input a pipe that stays open (no key is typed), its
// output into a file. Only this child is ever signalled or killed.
class TavoChild {
public:
    TavoChild(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& env) {
        int keys[2];
        EXPECT_EQ(::pipe(keys), 0);
        const std::string out = (dir / "output").string();
        std::vector<std::string> envStrings{"PATH=/usr/bin:/bin"};
        for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = (BinDir() / "tavo").string(), image = "S25", option = "/nocheck";
        char* argv[] = {program.data(), image.data(), option.data(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            const rlimit noCore{0, 0}; // the signals that dump core leave none behind
            ::setrlimit(RLIMIT_CORE, &noCore);
            // A signal ignored by whoever runs the tests (nohup) would stay ignored in the program.
            for (int s : kEndingSignals) ::signal(s, SIG_DFL);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(keys[0], 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(keys[0]);
        keys_ = keys[1];
    }
    ~TavoChild() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(keys_);
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    // The raw wait status, or -1 when the child had to be killed after the time limit.
    int Wait(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                ended_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int keys_ = -1;
    bool ended_ = false;
};

// Waits for the program's first bytes on the line: the wake-up has begun.
bool WakeUpSeen(int master, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
            char buffer[256];
            if (::read(master, buffer, sizeof buffer) > 0) return true;
        }
    }
    return false;
}

class EndingSignal : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        work_ = scratch_.Dir();
        WriteFile(work_ / "payload.bin", std::string(300, '\x5A'));
        WriteFile(work_ / "image.txt",
                  "HeaderVersion = 100\nRequiredToolVersion = 191\nSwDate = 12.05.99\nSwTime = 14:30:00\n"
                  "ChipType = 1\nSwType = 0\nLocater = 0x200000 0x3FFFFF\nPayload = payload.bin\n"
                  "LoadAddress = 0x200000\n");
        const RunResult built = RunProgram(BinDir() / "xbitool", {"build", "image.txt", "S25.XBI"}, work_);
        ASSERT_EQ(built.status, 0) << built.err;
        WriteFile(work_ / "TAVO.INI", "COM = 1\nLANGUAGE = ENGLISH\nCHECKBOOTBOX = NO\nTRACEMODUS = TO_FILE\n"
                                      "TRACELEVEL = 3\nTRACEGROUP = 127\n");
    }
    Scratch scratch_;
    fs::path work_;
};

TEST_P(EndingSignal, RestoresTheDeviceKeepsTheTraceAndDiesOfTheSignal) {
    const int signal = GetParam();
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // A known state far from the program's raw mode.
    termios known{};
    ASSERT_EQ(::tcgetattr(slave, &known), 0);
    known.c_iflag = ICRNL | IXON | IXANY | ISTRIP;
    known.c_oflag = OPOST | ONLCR;
    known.c_lflag = ISIG | ICANON | ECHO | ECHOE | IEXTEN;
    known.c_cc[VMIN] = 7;
    known.c_cc[VTIME] = 3;
    known.c_cc[VINTR] = 0x07;
    cfsetispeed(&known, B4800);
    cfsetospeed(&known, B4800);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &known), 0);
    const DeviceState before = Read(slave); // as the driver keeps it

    TavoChild run(work_, {{"TAVO_COM1", name}, {"TAVO_COM2", "none"}, {"TAVO_COM3", "none"}, {"TAVO_COM4", "none"},
                    {"TMP", work_.string()}, {"NO_COLOR", "1"}});
    ASSERT_TRUE(WakeUpSeen(master, 10000)) << ReadAll(work_ / "output");
    const DeviceState during = Read(slave);
    EXPECT_NE(during.t.c_lflag, before.t.c_lflag) << "the program has the device in raw mode";
    run.Signal(signal);
    const int status = run.Wait(10000);
    ASSERT_NE(status, -1) << "still running after the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "wait status " << status << "\n" << ReadAll(work_ / "output");
    ExpectSame(before, Read(slave));

    const RunResult trace = RunProgram(BinDir() / "tracedump", {"trace00.trc"}, work_);
    EXPECT_EQ(trace.status, 0) << trace.err;
    EXPECT_EQ(trace.err, "");
    EXPECT_NE(trace.out.find("Tarn boot: ignition pulse"), std::string::npos) << "up to the wake-up\n" << trace.out;
    ::close(master);
    ::close(slave);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::ValuesIn(kEndingSignals),
                         [](const ::testing::TestParamInfo<int>& p) { return std::string(sigabbrev_np(p.param)); });

} // namespace
