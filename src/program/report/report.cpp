// The one way to end the process: bring the port and files into a clean state, tell the
// user what the report kind asks for, and exit with the cause's own code.
#include "report/report.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "console/messages.h"
#include "console/serialtrace.h"
#include "console/trace.h"
#include "progstate/progstate.h"
#include "report/exitcodes.h"
#include "vpc/vpc.h"

namespace {

constexpr int kMaxEndOfRunHooks = 8;

struct ReportState {
    int ansi = 0;
    EndOfRunHook hooks[kMaxEndOfRunHooks] = {};
    int hookCount = 0;
    uint16_t extendedErrorOutput = 0;
    bool ending = false; // a report is under way
    int exitCode = 0;
    char message[512] = {};
};
ReportState g_report;

// The process status holds 8 bits: a code it cannot hold is said whole as the run's last line,
// on stderr, so that nothing the run prints to a pipe changes.
[[noreturn]] void ExitWith(int exitCode) {
    const int status = ExitStatus(exitCode);
    if (status != exitCode) {
        const ExitCause* cause = FindExitCause(exitCode);
        if (exitCode >= kPhoneReportFirst && exitCode <= kPhoneReportLast)
            vpc::ErrPrintf("exit code %d (phone error report %02Xh): exit status %d\n", exitCode,
                           exitCode - kExitPhoneReportBase, status);
        else
            vpc::ErrPrintf("exit code %d (%s): exit status %d\n", exitCode,
                           cause != nullptr ? cause->meaning : "not listed", status);
    }
    vpc::Exit(status);
}

} // namespace

void AnsiDetect() {
    vpc::Regs r;
    r.ax = 0x1A00;
    vpc::Int2F(r);
    g_report.ansi = r.al() == 0xFF ? 1 : 0;
}

int AnsiPresent() { return g_report.ansi; }

void PrintColour(const char* escape) {
    if (g_report.ansi) vpc::Printf("%s", escape);
}

void AddEndOfRunHook(EndOfRunHook hook) {
    for (int i = 0; i < g_report.hookCount; ++i)
        if (g_report.hooks[i] == hook) return;
    // More modules to clean up than places is a fault of the program, found in its first run.
    if (g_report.hookCount == kMaxEndOfRunHooks) std::abort();
    g_report.hooks[g_report.hookCount++] = hook;
}

void SetExtendedErrorOutput(uint16_t extErrorInfo) { g_report.extendedErrorOutput = extErrorInfo == 1 ? 1 : 0; }

uint16_t GetExtendedErrorOutput() { return g_report.extendedErrorOutput; }

void ReportReset() { g_report = ReportState{}; }
const StateResetEntry kStateReset(&ReportReset);

int ReportExitCode() { return g_report.exitCode; }

const char* ReportMessageText() { return g_report.message; }

void ReportAndExit(const char* module, int line, int kind, int exitCode, const char* message, ...) {
    // A report from inside the clean-up (a buffer released twice, say) must not start it
    // over: the first cause keeps its code, the files are closed.
    if (g_report.ending) {
        vpc::CloseAllFiles();
        ExitWith(g_report.exitCode);
    }
    g_report.ending = true;
    g_report.exitCode = exitCode;
    // The run is ending already: a Ctrl-C now has nothing left to ask about.
    vpc::Signal(SIGINT, SIG_IGN);

    TRACE(TP_EXIT_CODE, exitCode);

    if (message) {
        va_list args;
        va_start(args, message);
        std::vsnprintf(g_report.message, sizeof g_report.message, message, args);
        va_end(args);
    }

    for (int i = 0; i < g_report.hookCount; ++i) g_report.hooks[i]();

    TraceCloseFile();
    vpc::CloseAllFiles();
    TraceCloseSerial();

    const bool extended = g_report.extendedErrorOutput != 0;
    if ((kind == kReportUser || extended) && message) {
        va_list args;
        va_start(args, message);
        vpc::VPrintf(message, args);
        va_end(args);
    }
    if (kind == kReportInternal || extended) {
        PrintColour(kColourRed);
        if (exitCode != 0) {
            MsgPrint(116, module, line, exitCode);
            if (exitCode > kExitPhoneReportBase) {
                PrintColour(kColourCyan);
                MsgPrint(118, exitCode - kExitPhoneReportBase);
            }
        } else {
            MsgPrint(117, module, line, 0);
        }
        PrintColour(kColourReset);
    }
    ExitWith(exitCode);
}
