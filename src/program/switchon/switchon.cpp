#include "switchon/switchon.h"

#include "console/messages.h"
#include "console/trace.h"
#include "options/options.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "servicelink/phonecheck.h"
#include "switchon/readback.h"
#include "vpc/vpc.h"

namespace {
constexpr const char* kModule = "pcboot\\bootfunc";
} // namespace

void SwitchOnTest(uint16_t port, uint16_t switchOn, uint8_t chipType) {
    if (!switchOn) {
        ReportReadBack(false);
        return;
    }
    DelayMs(200);
    ComClose(port);
    vpc::Printf("\n");
    MsgPrint(64);
    DelayMs(200);
    const int result = FinalTest(static_cast<uint16_t>(port + 1), chipType, GetFileMode(),
                                 ReadBackRequested() ? RunReadBack : nullptr);
    if (result == 0) ReportAndExit(kModule, __LINE__, kReportUser, kExitSwitchOnTestFailed, nullptr);
    if (result == 1) TRACE(TP_SWITCH_ON_TESTED, static_cast<int>(chipType));
    ReportReadBack(true); // a difference ends the run here
}
