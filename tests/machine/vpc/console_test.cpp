// Console output, the ANSI driver test, the keyboard and Ctrl-C.
#include "machine_fixture.h"
#include "vpc/internal.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// Puts `fd` of this process onto another file for the lifetime of the object.
class Redirect {
public:
    Redirect(int fd, int replacement) : fd_(fd), saved_(dup(fd)) { dup2(replacement, fd); }
    ~Redirect() {
        dup2(saved_, fd_);
        close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int fd_, saved_;
};

// Restores an environment variable at the end of a scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvVar() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

std::string Drain(int fd) {
    std::string out;
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

class ConsoleTest : public MachineTest {};

struct GlyphCase {
    unsigned char cp437;
    const char* utf8;
};
void PrintTo(const GlyphCase& c, std::ostream* os) { *os << static_cast<int>(c.cp437); }

class Cp437Test : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(Cp437Test, TranscodesToUtf8) {
    char byte = static_cast<char>(GetParam().cp437);
    EXPECT_EQ(vpc::Cp437ToUtf8(&byte, 1), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Glyphs, Cp437Test,
                         ::testing::Values(GlyphCase{0xCD, "\xE2\x95\x90"}, // double horizontal
                                           GlyphCase{0x81, "\xC3\xBC"},     // u umlaut
                                           GlyphCase{0x94, "\xC3\xB6"},     // o umlaut
                                           GlyphCase{0x9A, "\xC3\x9C"},     // U umlaut
                                           GlyphCase{0xE1, "\xC3\x9F"},     // sharp s
                                           GlyphCase{0xFF, "\xC2\xA0"},
                                           GlyphCase{'A', "A"}, GlyphCase{0x1B, "\x1B"}),
                         [](const auto& p) { return std::to_string(p.param.cp437); });

TEST_F(ConsoleTest, UtfEightTerminalGetsUtfEightAndAPipeTheBytesAsTheyAre) {
    EnvVar all("LC_ALL", nullptr), ctype("LC_CTYPE", nullptr), lang("LANG", "de_DE.UTF-8");
    const char text[] = "\x81" "ber \xCD\r\n";
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    {
        Redirect out(STDOUT_FILENO, slave);
        vpc::ConsoleWrite(1, text, sizeof text - 1);
    }
    EXPECT_EQ(Drain(master), "\xC3\xBC" "ber \xE2\x95\x90\r\r\n"); // the tty adds CR to LF
    close(master);
    close(slave);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    {
        Redirect err(STDERR_FILENO, pipeFds[1]);
        vpc::ErrPrintf("%s%d", text, 7);
    }
    close(pipeFds[1]);
    EXPECT_EQ(Drain(pipeFds[0]), std::string(text) + "7");
    close(pipeFds[0]);
}

TEST_F(ConsoleTest, TheEndOfTheRunLeavesTheTerminalOnAFreshLine) {
    EnvVar all("LC_ALL", nullptr), ctype("LC_CTYPE", nullptr), lang("LANG", "C");
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    {
        Redirect out(STDOUT_FILENO, slave);
        vpc::ConsoleWrite(1, "\nerror!", 7); // a message without a closing line feed
        vpc::core::EndTerminalLine();
        vpc::ConsoleWrite(1, "done\n", 5);
        vpc::core::EndTerminalLine(); // the line is ended already: nothing more
    }
    EXPECT_EQ(Drain(master), "\r\nerror!\r\ndone\r\n");
    close(master);
    close(slave);
}

struct AnsiCase {
    bool terminal;
    const char* term;
    const char* noColor;
    bool present;
};
void PrintTo(const AnsiCase& c, std::ostream* os) {
    *os << (c.terminal ? "tty" : "pipe") << " TERM=" << (c.term ? c.term : "unset") << (c.noColor ? " NO_COLOR" : "");
}

class AnsiTest : public ConsoleTest, public ::testing::WithParamInterface<AnsiCase> {};

TEST_P(AnsiTest, DriverIsPresentOnlyOnAColourTerminal) {
    const AnsiCase& c = GetParam();
    EnvVar term("TERM", c.term), noColor("NO_COLOR", c.noColor);
    int master = -1, slave = -1, pipeFds[2] = {-1, -1};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pipe(pipeFds), 0);
    {
        Redirect out(STDOUT_FILENO, c.terminal ? slave : pipeFds[1]);
        vpc::Regs r;
        r.ax = 0x1A00;
        vpc::Int2F(r);
        EXPECT_EQ(r.al() == 0xFF, c.present);
        EXPECT_EQ(vpc::AnsiDriverPresent(), c.present);
    }
    for (int fd : {master, slave, pipeFds[0], pipeFds[1]}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnsiTest,
                         ::testing::Values(AnsiCase{true, "xterm", nullptr, true},
                                           AnsiCase{true, "dumb", nullptr, false},
                                           AnsiCase{true, nullptr, nullptr, false},
                                           AnsiCase{true, "xterm", "1", false},
                                           AnsiCase{false, "xterm", nullptr, false}),
                         [](const auto& p) { return std::to_string(p.index); });

TEST_F(ConsoleTest, KeysComeFromAPipeAndItsEndIsNeitherYesNorEsc) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    Redirect in(STDIN_FILENO, pipeFds[0]);
    close(pipeFds[0]);
    EXPECT_FALSE(vpc::KeyAvailable());
    ASSERT_EQ(write(pipeFds[1], "yN\x1B\n", 4), 4);
    EXPECT_TRUE(vpc::KeyAvailable());
    vpc::Regs r;
    r.ax = 0x0B00;
    vpc::Int21(r);
    EXPECT_EQ(r.al(), 0xFF);
    EXPECT_EQ(vpc::GetKey(false), 'y');
    r.ax = 0x0800;
    vpc::Int21(r);
    EXPECT_EQ(r.al(), 'N');
    EXPECT_EQ(vpc::GetKey(false), 0x1B);
    EXPECT_EQ(vpc::GetKey(false), 0x0D) << "Enter is CR";
    close(pipeFds[1]);
    EXPECT_TRUE(vpc::KeyAvailable()) << "at the end a wait for a key must not hang";
    for (int i = 0; i < 2; ++i) EXPECT_EQ(vpc::GetKey(false), 0x00);
}

TEST_F(ConsoleTest, TerminalIsRawWhileAKeyIsReadAndRestoredAfterwards) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before {};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    {
        Redirect in(STDIN_FILENO, slave);
        std::atomic<bool> enterSent{false};
        std::thread typist([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (void)!write(master, "j", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            enterSent = true; // a cooked terminal would only now give the key
            (void)!write(master, "\n", 1);
        });
        EXPECT_EQ(vpc::GetKey(false), 'j');
        EXPECT_FALSE(enterSent) << "the key came without Enter";
        typist.join();
        EXPECT_EQ(vpc::GetKey(false), 0x0D);
        (void)!write(master, "\x1B[A", 3); // cursor up
        EXPECT_EQ(vpc::GetKey(false), 0x00) << "not ESC";
        (void)!write(master, "\x1B", 1);
        EXPECT_EQ(vpc::GetKey(false), 0x1B);
    }
    EXPECT_EQ(Drain(master).find('j'), std::string::npos) << "no echo of the key typed while raw";
    struct termios after {};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    close(master);
    close(slave);
}

// ---------------------------------------------------------------- Ctrl-C
std::atomic<int> breaks{0};
void CountingHandler(int signal) {
    EXPECT_EQ(signal, SIGINT);
    ++breaks;
    std::raise(SIGINT); // a second Ctrl-C while the question is open is ignored
}

class BreakTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        breaks = 0;
    }
    // The host's signal, as the terminal sends it (raise: arrives before it returns).
    static void PressCtrlC() { std::raise(SIGINT); }
};

using Poll = void (*)();
struct PollCase {
    const char* name;
    Poll poll;
};
void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class BreakPointTest : public BreakTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(BreakPointTest, BreakIsHandedOverAtTheNextDosCallOrClockRead) {
    EXPECT_EQ(vpc::Signal(SIGINT, CountingHandler), SIG_DFL);
    PressCtrlC();
    EXPECT_EQ(breaks, 0) << "only marked, not delivered in the signal";
    GetParam().poll();
    EXPECT_EQ(breaks, 1);
    GetParam().poll();
    vpc::ClockMs();
    EXPECT_EQ(breaks, 1) << "the press during the handler was ignored";
    PressCtrlC();
    GetParam().poll();
    EXPECT_EQ(breaks, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Points, BreakPointTest,
    ::testing::Values(PollCase{"ClockMs", [] { vpc::ClockMs(); }},
                      PollCase{"BiosTicks", [] { vpc::BiosTicks(); }},
                      PollCase{"TimeSeconds", [] { vpc::TimeSeconds(); }},
                      PollCase{"PitLatch", [] { vpc::Out(0x43, 0x00); vpc::In(0x40); vpc::In(0x40); }},
                      PollCase{"DosCall", [] { vpc::Regs r; r.ax = 0x3000; vpc::Int21(r); }},
                      PollCase{"Console", [] { vpc::ConsoleWrite(1, "", 0); }},
                      PollCase{"File", [] { vpc::FClose(vpc::FOpen("", "rb")); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BreakTest, BreakWaitsForTheEndOfACliSection) {
    vpc::Signal(SIGINT, CountingHandler);
    vpc::Flags flags = vpc::SaveFlags();
    vpc::Disable();
    PressCtrlC();
    vpc::Out(0x43, 0x00);
    vpc::In(0x40);
    vpc::In(0x40);
    EXPECT_EQ(breaks, 0) << "no question with interrupts off";
    vpc::RestoreFlags(flags);
    EXPECT_EQ(breaks, 1);
}

// A device that reports on the console while it holds its own lock.
class ReportingDevice : public vpc::PortDevice {
public:
    uint8_t Read(uint16_t) override {
        std::lock_guard<std::mutex> hold(lock);
        vpc::ErrPrintf("%s", "");
        return 0;
    }
    void Write(uint16_t, uint8_t) override {}
    std::mutex lock;
};
ReportingDevice* reporting = nullptr;
std::atomic<bool> deviceWasFree{false};

TEST_F(BreakTest, BreakMetInsideAPortAccessWaitsForItsEnd) {
    ReportingDevice device;
    reporting = &device;
    vpc::MapPorts(0x300, 1, &device);
    vpc::Signal(SIGINT, [](int) {
        deviceWasFree = reporting->lock.try_lock();
        if (deviceWasFree) reporting->lock.unlock();
        ++breaks;
    });
    PressCtrlC();
    vpc::In(0x300);
    EXPECT_EQ(breaks, 1) << "handed over when the read was done";
    EXPECT_TRUE(deviceWasFree);
    vpc::UnmapPorts(0x300, 1);
}

TEST_F(BreakTest, IgnoredBreakIsDroppedAndRaiseDeliversAtOnce) {
    EXPECT_EQ(vpc::Signal(SIGINT, SIG_IGN), SIG_DFL);
    PressCtrlC();
    vpc::ClockMs();
    EXPECT_EQ(vpc::Signal(SIGINT, CountingHandler), SIG_IGN);
    vpc::ClockMs();
    EXPECT_EQ(breaks, 0);
    vpc::RaiseSignal(SIGINT);
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(vpc::Signal(0, SIG_IGN), SIG_ERR);
}

TEST_F(BreakTest, BreakReachesAKeyWait) {
    vpc::Signal(SIGINT, CountingHandler);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    Redirect in(STDIN_FILENO, pipeFds[0]);
    close(pipeFds[0]);
    std::thread presser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), SIGINT);
        WaitFor([] { return breaks == 1; }, 3000);
        (void)!write(pipeFds[1], "n", 1);
    });
    EXPECT_EQ(vpc::GetKey(false), 'n');
    presser.join();
    close(pipeFds[1]);
    EXPECT_EQ(breaks, 1) << "handled while the key was awaited";
}

} // namespace
