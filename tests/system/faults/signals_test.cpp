// A run ended from outside, at the wake-up, in the middle of the mobile software's records and
// during the switch-on test: the real serial device (a pseudo-terminal with phonesim behind it)
// gets back every setting it had, the adapter's latency timer too, and the trace file holds what
// happened up to the end. Ctrl-C asks the user; the other signals that end a process end it.
// A device that goes away in the middle of the run (the adapter pulled) is said once and the
// run ends as it does with a phone that falls silent there.
#include "phonesim_process.h"
#include "process.h"
#include "pty_phone.h"
#include "run_tavo.h"
#include "update_image.h"

#include "consoleformat/json.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::CountOf;
using testsupport::PhonesimProcess;
using testsupport::SwitchedOffPhone;
using namespace tavo_test;
using testsupport::WaitFor;
using testsupport::PtyPhone;
namespace fs = std::filesystem;

// Every signal that ends a process by default, can be caught and comes from outside (the
// faults of the program itself, SIGSEGV and the like, are not among them).
std::vector<int> EndingSignals() {
    return {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ,
            SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX};
}

std::string SignalName(int signal) {
    if (signal == SIGRTMIN) return "RTMIN";
    if (signal == SIGRTMAX) return "RTMAX";
    return sigabbrev_np(signal);
}
// Message 112, the Ctrl-C question (split: a run of question marks is no trigraph).
constexpr const char* kQuestion = "do you really want to quit ??" "?(Y/N)";
constexpr int kTimeoutMs = 90000; // generous: a loaded machine runs the whole update slowly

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

// A known state far from the program's raw mode.
void SetKnownState(int fd) {
    termios known{};
    ASSERT_EQ(::tcgetattr(fd, &known), 0);
    known.c_iflag = ICRNL | IXON | IXANY | ISTRIP;
    known.c_oflag = OPOST | ONLCR;
    known.c_lflag = ISIG | ICANON | ECHO | ECHOE | IEXTEN;
    known.c_cflag = (known.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS7 | CSTOPB | HUPCL;
    known.c_cc[VMIN] = 7;
    known.c_cc[VTIME] = 3;
    known.c_cc[VINTR] = 0x07;
    cfsetispeed(&known, B4800);
    cfsetospeed(&known, B4800);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &known), 0);
}

// The program as a child of its own: its keyboard a pipe that stays open (keys are typed only
// when asked for), its standard output and error into files. Only this child is ever signalled
// or killed.
class TavoChild {
public:
    TavoChild(const fs::path& dir, const testsupport::EnvChanges& env)
        : dir_(dir), process_({(BinDir() / "tavo").string(), "S.XBI", "/nocheck"}, Options(dir, env)) {}
    void Signal(int signal) const { process_.Signal(signal); }
    void Type(const std::string& keys) const { EXPECT_TRUE(process_.Type(keys)); }
    std::string Output() const { return ReadFile(dir_ / "output"); }
    std::string Errors() const { return ReadFile(dir_ / "errors"); }
    bool Running() { return process_.Running(); }
    // The raw wait status, or -1 while the child still runs after the time limit.
    int Wait(int timeoutMs) { return process_.Wait(timeoutMs) == -1 ? -1 : process_.RawStatus(); }

private:
    // The signals that dump core leave none behind, and one ignored by whoever runs the tests
    // (nohup) is not ignored in the program.
    static testsupport::Process::Options Options(const fs::path& dir, const testsupport::EnvChanges& env) {
        testsupport::Process::Options o;
        o.workDir = dir.string();
        o.env = env;
        o.wholeEnvironment = true;
        o.keyboard = true;
        o.output = (dir / "output").string();
        o.errors = (dir / "errors").string();
        o.defaultSignals = true;
        return o;
    }
    fs::path dir_;
    testsupport::Process process_;
};

enum class Moment { WakeUp, Records, SwitchOn };

const char* Name(Moment m) {
    switch (m) {
    case Moment::WakeUp: return "WakeUp";
    case Moment::Records: return "Records";
    default: return "SwitchOn";
    }
}

// Each moment made wide enough to be met by events, not by timing: a phone that is not switched
// on yet, one that answers the 20th record late, and the switch-on test (seconds long by itself).
std::vector<std::string> PhoneFor(Moment m) {
    std::vector<std::string> scenario{"chip-type = 3"};
    scenario.push_back(m == Moment::WakeUp ? "manual-on-ms = 600000" : "manual-on-ms = 100");
    if (m == Moment::Records) scenario.push_back("late = record:20 1500");
    return scenario;
}

// The E-Tarn boot and the switch-on test talk through the service-link library, whose own
// Ctrl-C handler is in place while its port is open; the records go through the UART driver.
bool LinkOpenAt(Moment m) { return m != Moment::Records; }

constexpr int kMomentRecord = 20;

// A trace record the trace must hold when the run was ended at that moment.
const char* TracedBy(Moment m) {
    switch (m) {
    case Moment::WakeUp: return "update step entered (main state, name): 2 ";
    case Moment::Records: return "update step entered (main state, name): 15 ";
    default: return "update step entered (main state, name): 17 ";
    }
}

// One E-Tarn update on a pseudo-terminal with the phone behind it, the adapter's latency
// timer in a stand-in for /sys.
class PtyRun : public ::testing::Test {
protected:
    void Prepare(Moment moment) {
        ::signal(SIGPIPE, SIG_IGN); // a peer that went away is seen by its write failing
        moment_ = moment;
        work_ = scratch_.Dir();
        const RunResult built = updateimage::BuildImage(work_, "S.XBI", 3);
        ASSERT_EQ(built.status, 0) << built.err;
        WriteFile(work_ / "TAVO.INI", "COM = 1\nLANGUAGE = ENGLISH\nTRACEMODUS = TO_FILE\nTRACELEVEL = 3\n"
                                      "TRACEGROUP = 127\n");
        phone_ = std::make_unique<PhonesimProcess>(SwitchedOffPhone(PhoneFor(moment)));
        ASSERT_TRUE(phone_->Listening());
        device_ = std::make_unique<PtyPhone>(phone_->Address());
        ASSERT_TRUE(device_->Ready()) << device_->Problem();
        SetKnownState(device_->Device());
        before_ = Read(device_->Device());
        // The adapter's latency timer, where the program looks for it: sys/class/tty/NAME/device.
        const std::string name = fs::path(device_->DevicePath()).filename().string();
        timer_ = work_ / "sys/class/tty" / name / "device/latency_timer";
        WriteFile(timer_, "16\n");
        run_ = std::make_unique<TavoChild>(
            work_, testsupport::EnvChanges{
                       {"TAVO_COM1", device_->DevicePath()}, {"TAVO_COM2", "none"}, {"TAVO_COM3", "none"},
                       {"TAVO_COM4", "none"}, {"TMP", work_.string()}, {"NO_COLOR", "1"},
                       {"TAVO_TEST_SYS_ROOT", (work_ / "sys").string()},
                       {"TAVO_LOG", (work_ / "updates.jsonl").string()}});
    }

    // Waits until the run is at its moment; false (with the reason recorded) when it never was.
    bool AtMoment() {
        bool reached = false;
        switch (moment_) {
        case Moment::WakeUp:
            reached = WaitFor([this] { return device_->PcBytes() >= 3 || !run_->Running(); }, kTimeoutMs);
            break;
        case Moment::Records:
            // The phone holds back its ACK of the record: the fault is logged as the wait begins.
            reached = WaitFor([this] { return !phone_->EventLines("\"event\":\"fault\"").empty() || !run_->Running(); },
                              kTimeoutMs);
            break;
        case Moment::SwitchOn:
            reached = WaitFor([this] { return !phone_->EventLines("\"event\":\"switch_on\"").empty() || !run_->Running(); },
                              kTimeoutMs);
            break;
        }
        reached = reached && run_->Running();
        EXPECT_TRUE(reached) << "never at the moment " << Name(moment_) << "\n" << run_->Output() << run_->Errors()
                             << phone_->EventLines("").size() << " phone events";
        return reached;
    }

    std::string Timer() const { return ReadFile(timer_); }

    // The trace file reads to its end without a cut record and holds what the moment wrote.
    std::string ExpectCompleteTrace() {
        const RunResult trace = RunProgram(BinDir() / "tracedump", {"trace00.trc"}, work_);
        EXPECT_EQ(trace.status, 0) << trace.err;
        EXPECT_EQ(trace.err, "");
        EXPECT_EQ(trace.out.find("cut record"), std::string::npos) << trace.out;
        EXPECT_NE(trace.out.find(TracedBy(moment_)), std::string::npos) << "up to " << Name(moment_) << "\n"
                                                                         << trace.out;
        const size_t from = trace.out.find(TracedBy(moment_));
        if (moment_ == Moment::Records && from != std::string::npos) {
            // Every frame the phone had taken was traced before it went out.
            const std::string records = trace.out.substr(from);
            EXPECT_GE(CountOf(records, "frame head (first four bytes): 0x80"), kMomentRecord) << records;
        }
        return trace.out;
    }

    Scratch scratch_;
    fs::path work_, timer_;
    Moment moment_ = Moment::WakeUp;
    std::unique_ptr<PhonesimProcess> phone_;
    std::unique_ptr<PtyPhone> device_;
    std::unique_ptr<TavoChild> run_;
    DeviceState before_;
};

struct SignalCase {
    int signal;
    Moment moment;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << SignalName(c.signal) << " at " << Name(c.moment); }

std::vector<SignalCase> SignalCases() {
    std::vector<SignalCase> cases;
    for (Moment m : {Moment::WakeUp, Moment::Records, Moment::SwitchOn}) {
        cases.push_back({SIGINT, m});
        for (int s : EndingSignals()) cases.push_back({s, m});
    }
    return cases;
}

class EndedFromOutside : public PtyRun, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndedFromOutside, RestoresTheDeviceKeepsTheTraceAndEndsAsDefined) {
    const SignalCase c = GetParam();
    Prepare(c.moment);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(AtMoment());
    const DeviceState during = Read(device_->Device());
    EXPECT_NE(during.t.c_lflag, before_.t.c_lflag) << "the program has the device in raw mode";
    EXPECT_EQ(Timer(), "1\n") << "the program has the latency timer down";
    run_->Signal(c.signal);

    int status = -1;
    if (c.signal == SIGINT && !LinkOpenAt(c.moment)) {
        // Ctrl-C asks; a yes ends the run through the program's own end with exit code 100.
        ASSERT_TRUE(WaitFor([this] { return run_->Output().find(kQuestion) !=
                                            std::string::npos || !run_->Running(); },
                            kTimeoutMs))
            << run_->Output();
        run_->Type("y");
        status = run_->Wait(kTimeoutMs);
        ASSERT_NE(status, -1) << "still running after the answer\n" << run_->Output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 100) << "wait status " << status << "\n"
                                                                      << run_->Output();
        EXPECT_NE(run_->Output().find("software-update terminated by user !"), std::string::npos) << run_->Output();
    } else if (c.signal == SIGINT) {
        // While a port of the service-link library is open, its own handler closes it and ends
        // the run at once with exit code 99, without a question.
        status = run_->Wait(kTimeoutMs);
        ASSERT_NE(status, -1) << "still running after the signal\n" << run_->Output();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 99) << "wait status " << status << "\n"
                                                                     << run_->Output();
        EXPECT_EQ(run_->Output().find("do you really want to quit"), std::string::npos) << run_->Output();
        EXPECT_NE(run_->Output().find("software-update terminated by user !"), std::string::npos) << run_->Output();
    } else {
        status = run_->Wait(kTimeoutMs);
        ASSERT_NE(status, -1) << "still running after the signal\n" << run_->Output();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
            << "wait status " << status << "\n" << run_->Output() << run_->Errors();
    }
    ExpectSame(before_, Read(device_->Device()));
    EXPECT_EQ(Timer(), "16\n");
    const std::string trace = ExpectCompleteTrace();
    if (c.signal == SIGINT) {
        const int code = LinkOpenAt(c.moment) ? 99 : 100;
        EXPECT_NE(trace.find("program ends with exit code: " + std::to_string(code)), std::string::npos) << trace;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedFromOutside, ::testing::ValuesIn(SignalCases()),
                         [](const ::testing::TestParamInfo<SignalCase>& p) {
                             return SignalName(p.param.signal) + "_" + Name(p.param.moment);
                         });

// A "no" to the question goes on with the update, which ends exact.
TEST_F(PtyRun, CtrlCAnsweredNoInTheRecordsGoesOnToAnExactUpdate) {
    Prepare(Moment::Records);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(AtMoment());
    run_->Signal(SIGINT);
    ASSERT_TRUE(WaitFor([this] { return run_->Output().find(kQuestion) !=
                                        std::string::npos || !run_->Running(); },
                        kTimeoutMs))
        << run_->Output();
    run_->Type("n");
    const int status = run_->Wait(kTimeoutMs);
    ASSERT_NE(status, -1) << run_->Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n" << run_->Output();
    phone_->WaitForEvent("\"event\":\"disconnect\"");
    const RunResult same = updateimage::CompareFlash(work_ / "S.XBI", phone_->Dump());
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    ExpectSame(before_, Read(device_->Device()));
    EXPECT_EQ(Timer(), "16\n");
}

// The window closed while the question is open: the program, waiting for a key, still gives the
// device back and dies of the hang-up.
TEST_F(PtyRun, HangUpWhileTheCtrlCQuestionIsOpenStillRestores) {
    Prepare(Moment::Records);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(AtMoment());
    run_->Signal(SIGINT);
    ASSERT_TRUE(WaitFor([this] { return run_->Output().find(kQuestion) != std::string::npos || !run_->Running(); },
                        kTimeoutMs))
        << run_->Output();
    run_->Signal(SIGHUP);
    const int status = run_->Wait(kTimeoutMs);
    ASSERT_NE(status, -1) << run_->Output();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << "wait status " << status << "\n" << run_->Output();
    ExpectSame(before_, Read(device_->Device()));
    EXPECT_EQ(Timer(), "16\n");
    ExpectCompleteTrace();
}

// The adapter pulled: the device fails under the program. One line on standard error names the
// port and the device; the run ends as with a phone that falls silent there.
struct PullCase {
    Moment moment;
    bool hangUp; // the kernel's hang-up of a vanished USB device, else the far end closed
    int exitStatus;
    const char* message;
};
void PrintTo(const PullCase& c, std::ostream* os) {
    *os << (c.hangUp ? "hung up at " : "pulled at ") << Name(c.moment);
}

class AdapterPulled : public PtyRun, public ::testing::WithParamInterface<PullCase> {};

TEST_P(AdapterPulled, IsSaidOnceAndTheRunEndsAsWithASilentPhone) {
    const PullCase c = GetParam();
    Prepare(c.moment);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(AtMoment());
    if (!c.hangUp) device_->Pull();
    else if (!device_->HangUp()) GTEST_SKIP() << "a hang-up needs CAP_SYS_ADMIN";
    const int status = run_->Wait(kTimeoutMs);
    ASSERT_NE(status, -1) << "still running after the pull (a hang)\n" << run_->Output() << run_->Errors();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitStatus)
        << "wait status " << status << "\n" << run_->Output() << run_->Errors();
    EXPECT_NE(run_->Output().find(c.message), std::string::npos) << run_->Output();
    const std::string errors = run_->Errors();
    const std::string said = "COM1 -> " + device_->DevicePath() + ": the device stopped working (";
    EXPECT_EQ(CountOf(errors, said), 1) << errors;
    // The adapter is named once when the port is connected, with the latency the program set.
    const std::string named = "COM1 = " + device_->DevicePath() + " (latency 1 ms)\n";
    EXPECT_EQ(CountOf(errors, named), 1) << errors;
    EXPECT_EQ(CountOf(errors, "\n"), CountOf(errors, "COM1 -> ") + 1) << "nothing else on standard error\n" << errors;
    EXPECT_NE(errors.find("COM1 is unplugged from here on"), std::string::npos) << errors;
    EXPECT_EQ(Timer(), "16\n");
    ExpectCompleteTrace();
    // The run reached the phone: its record names the device and the end it came to.
    const std::string log = ReadFile(work_ / "updates.jsonl");
    JsonValue record;
    ASSERT_TRUE(!log.empty() && log.back() == '\n' && JsonParse(log.substr(0, log.size() - 1), record)) << log;
    const JsonValue* address = record.Find("port.address");
    const JsonValue* recorded = record.Find("result.status");
    ASSERT_TRUE(address && recorded) << log;
    EXPECT_EQ(address->text, device_->DevicePath());
    EXPECT_EQ(recorded->number, c.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(Moments, AdapterPulled,
                         ::testing::Values(PullCase{Moment::WakeUp, false, 1, "error connecting mobile with etarn!"},
                                           PullCase{Moment::Records, false, 81,
                                                    "abnormal termination, no ACK sended during timeout of 20 sec"},
                                           PullCase{Moment::WakeUp, true, 1, "error connecting mobile with etarn!"}),
                         [](const ::testing::TestParamInfo<PullCase>& p) {
                             return std::string(p.param.hangUp ? "HangUp" : "Pulled") + Name(p.param.moment);
                         });

} // namespace
