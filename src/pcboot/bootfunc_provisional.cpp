/*
 * Keeps the number of the running update step and turns failed exchanges and the phone's error
 * reports into the end of the run. Error reports go through one function that works out the code
 * and may send MI_ABORT first. The failure handlers get a send result instead and choose the exit
 * code, the kind of report and the text for ReportAndExit. The step number is the only thing kept
 * between calls.
 */
#include "pcboot/bootfunc_provisional.h"

#include "console/messages.h"
#include "pcboot/options.h"
#include "pcboot/report.h"
#include "pcboot/sendrec.h"
#include "pcboot/transfer.h"

namespace {
constexpr const char* kModule = "pcboot\\bootfunc";
uint16_t g_state = 0;
} // namespace

void EnterState(uint16_t state) { g_state = state; }
uint16_t GetMainState() { return g_state; }
const char* StateName(uint16_t) { return "Illegaler Status!"; }

void SendAbort(uint16_t port) { SendControlBlock(port, MI_ABORT, 0, nullptr); }

void MobileErrorHandler(uint16_t port, uint8_t* answer) {
    // A report with data length 0 has no code byte and counts as code 0, which ends with 999.
    // Other codes end with 1000 plus the code: 0x11 gives 1017.
    const uint8_t code = answer[1] ? answer[2] : 0;
    if (code != 0x86) SendAbort(port);
    MsgPrint(110);
    if (code == 0) ReportAndExit(kModule, __LINE__, kReportInternal, 999, MsgText(29));
    ReportAndExit(kModule, __LINE__, kReportUser, 1000 + code, nullptr);
}

void HandlerT(uint16_t r) {
    // Results 0 and 255 go back to the caller; all others end the run below.
    if (r == 0 || r == 255) return;
    // Results 1 to 4 become exit codes 71 to 74, the first two reported as user errors.
    if (r >= 1 && r <= 4) ReportAndExit(kModule, __LINE__, r <= 2 ? kReportUser : kReportInternal, 70 + r, nullptr);
    ReportAndExit(kModule, __LINE__, kReportInternal, 75, MsgText(104));
}
void HandlerE1(uint16_t) { ReportAndExit(kModule, __LINE__, kReportInternal, 124, MsgText(107)); }
// Exit code 0 would read as success, so a send result of 0 becomes 1.
void HandlerA(uint16_t r) { ReportAndExit(kModule, __LINE__, kReportInternal, r ? r : 1, "\nadd. mapping info fails ..."); }
void HandlerL(uint16_t r) { ReportAndExit(kModule, __LINE__, kReportInternal, r ? r : 1, MsgText(20)); }
void HandlerC(uint16_t r) { ReportAndExit(kModule, __LINE__, kReportInternal, r ? r : 1, MsgText(45)); }
void HandlerM(uint16_t r) {
    // The cases need no break, because ReportAndExit does not come back.
    switch (r) {
    case 0:
    case 255: return;
    case 1: ReportAndExit(kModule, __LINE__, kReportUser, 81, nullptr);
    case 2: ReportAndExit(kModule, __LINE__, kReportUser, 82, nullptr);
    case 3: ReportAndExit(kModule, __LINE__, kReportInternal, 83, nullptr);
    case 4: ReportAndExit(kModule, __LINE__, kReportInternal, 84, nullptr);
    case 5: ReportAndExit(kModule, __LINE__, kReportUser, 8, MsgText(108));
    case 7: ReportAndExit(kModule, __LINE__, kReportInternal, 13, MsgText(80));
    case 8:
        if (GetFileMode())
            ReportAndExit(kModule, __LINE__, kReportUser, 86, MsgText(52), static_cast<unsigned long>(TransferBytePosition()));
        ReportAndExit(kModule, __LINE__, kReportUser, 86, MsgText(53));
    default: ReportAndExit(kModule, __LINE__, kReportInternal, 85, MsgText(109));
    }
}
void HandlerD(uint16_t) { ReportAndExit(kModule, __LINE__, kReportInternal, 85, MsgText(109)); }
void HandlerP(uint16_t) { ReportAndExit(kModule, __LINE__, kReportInternal, 85, MsgText(109)); }
void HandlerI(uint16_t) { ReportAndExit(kModule, __LINE__, kReportInternal, 140, MsgText(87)); }

void IdentifyFlash(const UpdateRun&) {}
void EraseFlash(const UpdateRun&) {}
