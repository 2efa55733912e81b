// The ends of the program, seen from outside: report kinds, exit status, the Ctrl-C
// question and the host classes, each in a child process with its output captured.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>

#include "catalogue_text.h"
#include "child_process.h"
#include "console/messages.h"

namespace {

// Checks how the program ends by running a helper executable in a child process and judging its
// exit status, its output and the traces it leaves outside itself. Most tests start a ChildProcess
// with an environment from ChildEnv, wait for a marker line where timing matters, then compare the
// output with catalogue texts filled in by the test itself. The colour test uses RunOnTerminal
// instead, because colour needs a terminal on the other end. The serial test holds a
// pseudo-terminal open across the child's whole life to compare its settings before, during and
// after.
const std::string kChild = REPORT_CHILD;
using Env = std::vector<std::pair<std::string, std::string>>;

// No serial device of this machine is touched; with `fast` the closing pauses of the
// termination pass in a twentieth of the time.
Env ChildEnv(Env extra, bool fast = true) {
    Env env = {{"TAVO_COM1", "none"}, {"TAVO_COM2", "none"}, {"TAVO_COM3", "none"}, {"TAVO_COM4", "none"}};
    if (fast) env.emplace_back("TAVO_TIME_SCALE", "20");
    // The extras are appended, not merged, so a name already set above would then appear twice. A
    // test that needs a real TAVO_COM1 has to build its own list, as
    // KilledRunRestoresTheSerialDevice does.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

class ProcessTest : public ::testing::Test {
protected:
    // The language is state of this process, and the child sets its own. Without this call MsgText
    // here could give texts in another language than the ones the child prints.
    void SetUp() override { MsgSetLanguage(1); } // the child speaks English too
};

// Runs the child on a terminal (where the console has an ANSI driver); its output and status.
std::pair<std::string, int> RunOnTerminal(std::vector<std::string> args, std::vector<std::string> env) {
    // execve wants arrays of mutable char pointers ended by a null pointer. The pointers borrow
    // from the by-value parameters, which must not be changed or destroyed before the exec.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int master = -1;
    // The child gets the new pseudo-terminal as its standard input, output and error. The parent
    // reads everything from the master end, so the two output streams arrive mixed in one string.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // execve returns only on failure. _exit then ends the copy without running the test
        // program's exit handlers or flushing its buffers a second time; 127 differs from the
        // statuses 250 and 0 expected by the callers.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // The ten seconds limit a silence, not the whole run: each chunk that arrives starts the
        // wait afresh.
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break; // EIO once the child has gone
        out.append(buffer, static_cast<size_t>(n));
    }
    // Ends a child that fell silent, so that waitpid cannot block. A child that has already exited
    // remains a zombie until waitpid collects it, so its status survives the signal.
    kill(pid, SIGKILL);
    int raw = 0;
    waitpid(pid, &raw, 0);
    close(master);
    // -1 stands for death by a signal, including the SIGKILL above, and cannot be mistaken for an
    // exit status, which lies between 0 and 255.
    return {out, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
}

// One run of the child's report mode: what it is told to report, which texts must then appear, and
// the status the parent must see.
struct ReportCase {
    const char* name;
    // Kind 0 is an informational end, 1 a user error and 2 an internal error. The code is the full
    // number handed to the report, which may exceed 255.
    int kind, code, extended;
    bool showsMessage, shows116, shows117, shows118;
    // What the parent receives. It equals the code while that fits a byte; larger codes are
    // mapped, for example 1137 to 250 and 306 to 236.
    int status;
};

TEST_F(ProcessTest, ReportKindsPrintWhatTheyAskFor) {
    const ReportCase cases[] = {
        {"info end is silent", 0, 0, 0, false, false, false, false, 0},
        {"info end, extended", 0, 0, 1, true, false, true, false, 0},
        {"user error shows its message only", 1, 220, 0, true, false, false, false, 220},
        {"internal error hides the message", 2, 83, 0, false, true, false, false, 83},
        {"internal error, extended", 2, 83, 1, true, true, false, false, 83},
        {"user error, extended", 1, 209, 1, true, true, false, false, 209},
        {"phone error report 0x89", 1, 1137, 1, true, true, false, true, 250},
        // Its low byte would be 88, the status of a transfer failure.
        {"phone error report 0x70 has the phone reports' status", 1, 1112, 0, true, false, false, false, 250},
        // Its low byte would be 0: success.
        {"phone error report 0x18 is no success", 1, 1024, 0, true, false, false, false, 250},
        // Its low byte would be 50, the status of "host is Windows NT".
        {"boot-block file too long has a status of its own", 2, 306, 0, false, true, false, false, 236},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child({kChild, "report", std::to_string(c.kind), std::to_string(c.code),
                            std::to_string(c.extended)},
                           ChildEnv({{"NO_COLOR", "1"}}));
        EXPECT_EQ(child.Wait(), c.status);
        const std::string& out = child.Output();
        // Comparing the search result with the flag tests both directions: the text must be there
        // when expected and missing when not. The child formats "message %d %s" with 42 and "x".
        EXPECT_EQ(out.find("message 42 x\n") != std::string::npos, c.showsMessage) << out;
        EXPECT_EQ(out.find(testsupport::MsgFilled(116, "pcboot\\tools", 77, c.code)) != std::string::npos, c.shows116) << out;
        EXPECT_EQ(out.find(testsupport::MsgFilled(117, "pcboot\\tools", 77, 0)) != std::string::npos, c.shows117) << out;
        // Message 118 takes the part above 1000: 1137 gives 137, which is 0x89. For codes below
        // 1000 the argument turns negative and the text is expected to be absent.
        EXPECT_EQ(out.find(testsupport::MsgFilled(118, c.code - 1000)) != std::string::npos, c.shows118) << out;
        EXPECT_EQ(out.find('\033'), std::string::npos) << "no ANSI driver, no escape sequence";
        // Of the rows above, only the silent informational end gets here, and it must print
        // nothing whatever.
        if (!c.showsMessage && !c.shows116 && !c.shows117) {
            EXPECT_EQ(out, "");
        }
    }
}

// This is the complete environment of the terminal runs, since execve inherits nothing. TAVO_HOST
// matters only to the host run.
const std::vector<std::string> kTerminalEnv = {"TERM=xterm", "TAVO_TIME_SCALE=20", "TAVO_HOST=nt", "TAVO_COM1=none",
                                               "TAVO_COM2=none", "TAVO_COM3=none", "TAVO_COM4=none"};

TEST_F(ProcessTest, ColoursOnlyWithAnAnsiDriver) {
    const auto [out, status] =
        RunOnTerminal({kChild, "report", "2", "1137", "0"}, kTerminalEnv);
    EXPECT_EQ(status, 250);
    // The terminal turns LF into CR LF.
    const size_t red = out.find("\033[31;1m");
    const size_t internal = out.find("internal error in module");
    const size_t cyan = out.find("\033[36;1m");
    const size_t phone = out.find("program returned 1000 + 89h");
    const size_t reset = out.rfind("\033[0m");
    // find returns npos, the largest size_t, for a missing text. Stopping here keeps the order
    // checks below from being judged without a starting point.
    ASSERT_NE(red, std::string::npos) << out;
    EXPECT_LT(red, internal);
    EXPECT_LT(internal, cyan);
    EXPECT_LT(cyan, phone);
    // A missing phone text would be npos and so pass the comparison above; it needs a check of its
    // own.
    EXPECT_NE(phone, std::string::npos) << out;
    EXPECT_LT(phone, reset);
    EXPECT_EQ(out.find("message 42"), std::string::npos);

    // The host warning is only informational: it is shown in red, yet the run still ends with 0.
    const auto [warned, hostStatus] = RunOnTerminal({kChild, "host"}, kTerminalEnv);
    EXPECT_EQ(hostStatus, 0);
    EXPECT_NE(warned.find(std::string("\033[31;1m") + "\r\nsorry, software-update under WINDOWS NT not possible!\033[0m"),
              std::string::npos)
        << warned;
}

TEST_F(ProcessTest, ReportClosesTheTraceFileWithTheExitCodeRecorded) {
    // The process id keeps test programs running side by side out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("foundation_report_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ChildProcess child({kChild, "report", "2", "301", "0", "trace"}, ChildEnv({{"TMP", dir.string()}}));
    EXPECT_EQ(child.Wait(), 231);
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << child.Output();
    FILE* f = std::fopen(files[0].c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The buffer is larger than the six bytes expected, so surplus bytes in the file show up as a
    // wrong count.
    unsigned char bytes[16];
    const size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    // The exit-code record, its code whole (301, not its low byte).
    const unsigned char expected[] = {0x01, 0x01, 0x02, 0x00, 301 & 0xFF, 301 >> 8};
    // 301 is stored low byte first, as 0x2D 0x01, while the exit status checked above was 231.
    ASSERT_EQ(n, sizeof expected);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + n), std::vector<unsigned char>(expected, expected + 6));
    std::filesystem::remove_all(dir);
}

struct HostCase {
    const char* profile;
    int hostClass;
    int warning; // message number, -1 none
};

TEST_F(ProcessTest, EveryHostProfileLandsOnItsClass) {
    const HostCase cases[] = {
        {"dos", 1, -1},           {"os2", 2, 90},          {"win386", 3, 91},
        {"win30-real", 4, 91},    {"win30-standard", 5, 91}, {"win31-standard", 6, 91},
        {"win95", 7, 91},         {"nt", 8, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        ChildProcess child({kChild, "host"}, ChildEnv({{"TAVO_HOST", c.profile}}));
        EXPECT_EQ(child.Wait(), 0);
        const std::string& out = child.Output();
        // The newline belongs to the search text: without it "class 1" would also match a class of
        // two digits.
        EXPECT_NE(out.find("class " + std::to_string(c.hostClass) + "\n"), std::string::npos) << out;
        // All three warnings are looked for in each run, so a profile must show its own and
        // neither of the others; "dos" with -1 must show none.
        for (int warning : {90, 91, 96})
            EXPECT_EQ(out.find(MsgText(static_cast<uint16_t>(warning))) != std::string::npos, warning == c.warning)
                << "message " << warning << " in: " << out;
    }
}

TEST_F(ProcessTest, UnrecognisedHostEndsWithExitCode9) {
    ChildProcess child({kChild, "host"}, ChildEnv({{"TAVO_HOST", "win31-enhanced"}}));
    EXPECT_EQ(child.Wait(), 9);
    EXPECT_NE(child.Output().find(MsgText(97)), std::string::npos);
    // The child prints its class line after ClassifyHost returns, so its absence shows that the
    // classification itself ended the run.
    EXPECT_EQ(child.Output().find("class"), std::string::npos);
}

TEST_F(ProcessTest, CtrlCYesInEitherLanguageAndCaseEnds) {
    for (const char* key : {"y", "Y", "j", "J"}) {
        SCOPED_TRACE(key);
        ChildProcess child({kChild, "ctrlc", "10"}, ChildEnv({}, false));
        // The child prints "ready" after installing its handler. A signal sent before that could
        // meet the default action and kill it.
        ASSERT_TRUE(child.WaitForOutput("ready\n"));
        // The key is written ahead of the signal so that the answer is already waiting when the
        // handler asks.
        child.Write(key);
        child.Signal(SIGINT);
        EXPECT_EQ(child.Wait(), 100);
        EXPECT_NE(child.Output().find(MsgText(112)), std::string::npos);
        EXPECT_NE(child.Output().find(MsgText(113)), std::string::npos);
        // "resumed" is printed only once CtrlCHandler has returned, which an answer of yes must
        // prevent.
        EXPECT_EQ(child.Output().find("resumed"), std::string::npos);
    }
}

TEST_F(ProcessTest, CtrlCOtherKeyGoesOnAndAsksAgainNextTime) {
    ChildProcess child({kChild, "ctrlc", "10"}, ChildEnv({}, false));
    ASSERT_TRUE(child.WaitForOutput("ready\n"));
    child.Write("n");
    child.Signal(SIGINT);
    // Waiting for this line makes sure the first break is completely over before the second signal
    // is sent.
    ASSERT_TRUE(child.WaitForOutput("resumed\n")) << child.Output();
    // The handler is installed again: a second break asks again.
    child.Write("J");
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), 100);
    const std::string& out = child.Output();
    const size_t first = out.find(MsgText(112));
    ASSERT_NE(first, std::string::npos);
    // Searching from one past the first hit finds a second copy of the question, proving that it
    // was asked twice.
    EXPECT_NE(out.find(MsgText(112), first + 1), std::string::npos) << out;
}

TEST_F(ProcessTest, CtrlCAtEndOfInputGoesOn) {
    ChildProcess child({kChild, "ctrlc", "1"}, ChildEnv({}, false));
    ASSERT_TRUE(child.WaitForOutput("ready\n"));
    // With its input closed the child finds no key to read. That must count as going on, so the
    // one-second wait runs out and the run ends with 0.
    child.CloseInput();
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(child.Output().find("resumed\ndone\n"), std::string::npos) << child.Output();
}

TEST_F(ProcessTest, UnexpectedSignalIsAnInternalError) {
    ChildProcess child({kChild, "signal", std::to_string(SIGFPE)}, ChildEnv({}));
    EXPECT_EQ(child.Wait(), 102);
    EXPECT_NE(child.Output().find(testsupport::MsgFilled(111, SIGFPE)), std::string::npos) << child.Output();
    // The exit code line is visible because the child switches extended error output on in this
    // mode.
    EXPECT_NE(child.Output().find("exitcode 102 "), std::string::npos) << child.Output();
    EXPECT_EQ(child.Output().find("returned"), std::string::npos);
}

// A serial device gets back the settings it had before the run, also when the run is killed.
TEST_F(ProcessTest, KilledRunRestoresTheSerialDevice) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The test keeps both ends open until the last check, so the settings can still be read
        // through the slave after the child is dead.
        int master = -1, slave = -1;
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh pty is in line mode";

        ChildProcess child({kChild, "port"},
                           {{"TAVO_COM1", name}, {"TAVO_COM2", "none"}, {"TAVO_COM3", "none"}, {"TAVO_COM4", "none"}});
        ASSERT_TRUE(child.WaitForOutput("open\n")) << child.Output();
        // The device may show the line settings a moment after the child said the port is open.
        termios during{};
        // Polls for up to two seconds, 200 times 10 ms, until line mode is off and the speed is
        // 115200. The checks after the loop decide, so running out of tries is a failure there.
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(::tcgetattr(slave, &during), 0);
            if (!(during.c_lflag & ICANON) && cfgetospeed(&during) == B115200) break;
            ::usleep(10000);
        }
        EXPECT_EQ(during.c_lflag & ICANON, 0u) << "the run works the device raw";
        EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B115200));

        child.Signal(signal);
        // Restoring the device must not swallow the signal: the parent still sees a death by
        // signal, not an ordinary exit.
        EXPECT_EQ(child.Wait(), -1) << "the run dies of the signal";
        termios after{};
        ASSERT_EQ(::tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        ::close(master);
        ::close(slave);
    }
}

TEST_F(ProcessTest, TwoRunsAtOnceNeverShareATraceFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("foundation_race_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::unique_ptr<ChildProcess>> runs;
    // All eight are started before the first is waited for, so that they can overlap while
    // choosing their file names.
    for (int i = 0; i < 8; ++i)
        runs.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{kChild, "trace"},
                                                      ChildEnv({{"TMP", dir.string()}})));
    // A set drops duplicates, so two runs with the same name would leave fewer than eight entries.
    std::set<std::string> names;
    for (auto& run : runs) {
        EXPECT_EQ(run->Wait(), 0);
        const std::string& out = run->Output();
        const size_t at = out.find("trace ");
        ASSERT_NE(at, std::string::npos) << out;
        // Cuts the name out between "trace " and the line end. For "trace a.b" found at 0 the
        // newline is at 9, and 9 - 0 - 6 gives the three characters.
        names.insert(out.substr(at + 6, out.find('\n', at) - at - 6));
    }
    EXPECT_EQ(names.size(), runs.size());
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        ++files;
        // Six bytes is the length of the single exit-code record that the trace file test reads
        // back.
        EXPECT_EQ(std::filesystem::file_size(e.path()), 6u) << "one record each, nothing interleaved";
    }
    EXPECT_EQ(files, runs.size());
    std::filesystem::remove_all(dir);
}

} // namespace
