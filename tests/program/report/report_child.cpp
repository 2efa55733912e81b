// A small program that the termination's tests run as a child process: it ends through the
// termination, asks the Ctrl-C question, classifies the host, or holds a serial port open,
// as its first argument says.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "console/messages.h"
#include "console/trace.h"
#include "report/report.h"
#include "serial/uart.h"
#include "tools/tools.h"
#include "vpc/vpc.h"

namespace {

// Counts the questions answered without ending, so that the main line can say so once
// the break is over and a next one would be taken.
volatile int g_resumed = 0;
void CountingHandler(int signal) {
    CtrlCHandler(signal);
    g_resumed = g_resumed + 1;
}

int Arg(char** argv, int i) { return std::atoi(argv[i]); }

} // namespace

int main(int argc, char** argv) {
    vpc::Boot(argc, argv);
    AnsiDetect();
    MsgSetLanguage(1);
    const char* mode = argc > 1 ? argv[1] : "";

    // report KIND CODE EXT [trace]: ends with "message %d %s" and the arguments 42 and "x".
    if (std::strcmp(mode, "report") == 0 && argc >= 5) {
        if (argc > 5 && std::strcmp(argv[5], "trace") == 0) {
            char name[kTraceFileNameSize];
            if (TraceOpenFile(name, vpc::ProgramPath(), 1)) vpc::Printf("trace %s\n", name);
        }
        SetExtendedErrorOutput(static_cast<uint16_t>(Arg(argv, 4)));
        ReportAndExit("pcboot\\tools", 77, Arg(argv, 2), Arg(argv, 3), "message %d %s\n", 42, "x");
    }

    // host: classifies the host of TAVO_HOST and prints the class.
    if (std::strcmp(mode, "host") == 0) {
        const uint16_t hostClass = ClassifyHost();
        vpc::Printf("class %d\n", hostClass);
        ReportAndExit("pcboot\\tools", __LINE__, kReportInfo, 0, nullptr);
    }

    // ctrlc SECONDS: waits with the Ctrl-C handler installed, then ends normally.
    if (std::strcmp(mode, "ctrlc") == 0 && argc >= 3) {
        vpc::Signal(SIGINT, CountingHandler);
        vpc::Printf("ready\n");
        const uint32_t start = vpc::ClockMs();
        int announced = 0;
        while (vpc::ClockMs() - start < static_cast<uint32_t>(Arg(argv, 2)) * 1000u) {
            if (g_resumed != announced) {
                announced = g_resumed;
                vpc::Printf("resumed\n");
            }
        }
        vpc::Printf("done\n");
        ReportAndExit("pcboot\\tools", __LINE__, kReportInfo, 0, nullptr);
    }

    // signal N: the Ctrl-C handler is handed a signal other than the interrupt.
    if (std::strcmp(mode, "signal") == 0 && argc >= 3) {
        SetExtendedErrorOutput(1);
        vpc::Signal(Arg(argv, 2), CtrlCHandler);
        vpc::RaiseSignal(Arg(argv, 2));
        vpc::Printf("returned\n");
        ReportAndExit("pcboot\\tools", __LINE__, kReportInfo, 0, nullptr);
    }

    // trace: opens a trace file (TMP names the directory) and prints its name.
    if (std::strcmp(mode, "trace") == 0) {
        char name[kTraceFileNameSize];
        if (TraceOpenFile(name, vpc::ProgramPath(), 1)) vpc::Printf("trace %s\n", name);
        ReportAndExit("pcboot\\tools", __LINE__, kReportInfo, 0, nullptr);
    }

    // port: opens COM1 at 115200 8E1 and works on until it is killed.
    if (std::strcmp(mode, "port") == 0) {
        ComOpen(0, 1, kFramingEven, 0);
        vpc::Printf("open\n");
        for (;;) (void)vpc::ClockMs();
    }

    vpc::ErrPrintf("usage: report_child report|host|ctrlc|signal|trace|port ...\n");
    vpc::Exit(2);
}
