#include "update/bootfunc.h"

#include "console/message_ids.h"
#include "console/messages.h"
#include "console/trace.h"
#include "options/options.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "vpc/vpc.h"

namespace {

constexpr const char* kModule = "pcboot\\bootfunc";

struct StateRow {
    uint16_t number;
    const char* name;
};

constexpr StateRow kStateTable[kStateCount] = {
    {0, "Illegaler Status!"},
    {1, "Anbooten Tarn/HiTarn"},
    {2, "Anbooten ETarn"},
    {3, "TestSwSenden"},
    {4, "FlashCode checken"},
    {5, "Flashgroesse anfordern"},
    {6, "Flashgroesse auswerten"},
    {7, "bei OS != DOS Kommunik.timings anpassen"},
    {8, "FlashLoeschmethode installieren"},
    {9, "Flashbereiche testen, dann loeschen"},
    {10, "TestAreaMsg senden"},
    {11, "Flashbereich loeschen"},
    {12, "FlashCodePart loeschen"},
    {13, "Flash loeschen ... "},
    {14, "EraseInfo auswerten"},
    {15, "Master-SW senden"},
    {16, "Statistikdaten ausgeben"},
    {17, "TAVO beenden und aufraeumen"},
    {18, "Flash-Code anfordern"},
    {19, "Flash simulieren"},
    {20, "Compression checken"},
};

struct FrameState {
    uint16_t mainState = kStateIllegal;
    uint32_t transferBytePosition = 0;
};
FrameState g_frame;

// Handlers whose exit code is the send result: a result that reads as success (0, the
// awaited answer never came; 255, the phone's block could not be read) gets a code of its own.
int SendResultExit(uint16_t sendResult, int ownCode) {
    return sendResult == kSendOk || sendResult == kSendPhoneBlock ? ownCode : sendResult;
}

// Handlers S, R1, R2 and R3: no valid answer to a request; the message shows the send result.
[[noreturn]] void NoValidAnswer(int line, int exitCode, uint16_t message, uint16_t sendResult) {
    ReportAndExit(kModule, line, kReportInternal, exitCode, MsgText(message), static_cast<int>(sendResult));
}

// The detail n of an error report (data byte n), 0 when the report is shorter.
uint8_t Detail(const uint8_t* details, uint16_t length, int n) { return n <= length - 1 ? details[n - 1] : 0; }

} // namespace

const char* StateName(uint16_t state) {
    for (const auto& row : kStateTable)
        if (row.number == state) return row.name;
    return kStateTable[0].name;
}

void EnterState(uint16_t state) {
    g_frame.mainState = state;
    TRACE(TP_MAIN_STATE, static_cast<int>(state), StateName(state));
}

uint16_t GetMainState() { return g_frame.mainState; }

void SetTransferBytePosition(uint32_t offset) { g_frame.transferBytePosition = offset; }

void BootfuncReset() { g_frame = FrameState{}; }

void SendAbort(uint16_t port) { SendControlBlock(port, MI_ABORT, 0, nullptr); }

// ---- failure handlers

void HandlerB1(uint16_t r) {
    ReportAndExit(kModule, __LINE__, kReportUser, SendResultExit(r, kExitNoLoaderAnswer), MsgText(124));
}

void HandlerB2(uint16_t r) {
    ReportAndExit(kModule, __LINE__, kReportUser, SendResultExit(r, kExitNoETarnAnswer), MsgText(125));
}

// The update software went out unfinished: the sender has printed its own message for 1 to 4.
void HandlerT(uint16_t r) {
    switch (r) {
    case kSendTimeout: ReportAndExit(kModule, __LINE__, kReportUser, kExitTswTimeout, nullptr);
    case kSendNakLimit: ReportAndExit(kModule, __LINE__, kReportUser, kExitTswNakLimit, nullptr);
    case kSendOverflow: ReportAndExit(kModule, __LINE__, kReportInternal, kExitTswOverflow, nullptr);
    case kSendOther: ReportAndExit(kModule, __LINE__, kReportInternal, kExitTswSendFailed, nullptr);
    default:
        // Also 0 and 255: the handler is reached only when the transfer did not complete.
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitTswTransferFailed, MsgText(104));
    }
}

void HandlerE1(uint16_t) { ReportAndExit(kModule, __LINE__, kReportInternal, kExitTswEotFailed, MsgText(107)); }

void HandlerA(uint16_t r) {
    vpc::Printf("\nadd. mapping info fails ...");
    ReportAndExit(kModule, __LINE__, kReportInternal, SendResultExit(r, kExitMapInfoUnanswered), nullptr);
}

void HandlerF(uint16_t) { ReportAndExit(kModule, __LINE__, kReportInternal, kExitFlashRequestFailed, MsgText(41)); }

void HandlerS(uint16_t r) { NoValidAnswer(__LINE__, kExitFlashSizeUnanswered, 37, r); }

void HandlerR1(uint16_t r) { NoValidAnswer(__LINE__, kExitAreaTestUnanswered, 38, r); }

void HandlerR2(uint16_t r) { NoValidAnswer(__LINE__, kExitEraseUnanswered, 40, r); }

void HandlerR3(uint16_t r) { NoValidAnswer(__LINE__, kExitAreaEraseUnanswered, 39, r); }

void HandlerI(uint16_t) { ReportAndExit(kModule, __LINE__, kReportInternal, kExitSwInfoRequestFailed, MsgText(87)); }

void HandlerL(uint16_t r) {
    ReportAndExit(kModule, __LINE__, kReportInternal, SendResultExit(r, kExitAlignmentUnanswered), MsgText(20));
}

void HandlerC(uint16_t r) {
    ReportAndExit(kModule, __LINE__, kReportInternal, SendResultExit(r, kExitCompressionUnanswered), MsgText(45));
}

void HandlerM(uint16_t r) {
    switch (r) {
    case kSendTimeout: ReportAndExit(kModule, __LINE__, kReportUser, kExitMswTimeout, nullptr);
    case kSendNakLimit: ReportAndExit(kModule, __LINE__, kReportUser, kExitMswNakLimit, nullptr);
    case kSendOverflow: ReportAndExit(kModule, __LINE__, kReportInternal, kExitMswOverflow, nullptr);
    case kSendOther: ReportAndExit(kModule, __LINE__, kReportInternal, kExitMswSendFailed, nullptr);
    case kSendNoMemory: ReportAndExit(kModule, __LINE__, kReportUser, kExitNoMswMemory, MsgText(108));
    case kSendNotPrepared: ReportAndExit(kModule, __LINE__, kReportInternal, kExitImageNotPrepared, MsgText(80));
    case kSendDamagedData:
        if (GetFileMode())
            ReportAndExit(kModule, __LINE__, kReportUser, kExitMswDamaged, MsgText(kMsgDataDestroyedAfter),
                          static_cast<unsigned long>(g_frame.transferBytePosition));
        ReportAndExit(kModule, __LINE__, kReportUser, kExitMswDamaged, MsgText(kMsgDataDefect));
    default:
        // Also 0 and 255: the handler is reached only when the transfer did not complete.
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitMswTransferFailed, MsgText(kMsgMswSendFailed));
    }
}

void HandlerD(uint16_t) {
    ReportAndExit(kModule, __LINE__, kReportInternal, kExitCompletionFailed, MsgText(kMsgMswSendFailed));
}

void HandlerP(uint16_t) {
    ReportAndExit(kModule, __LINE__, kReportInternal, kExitCompletionFailed, MsgText(kMsgMswSendFailed));
}

// ---- error reports of the phone

int ShowMobileError(uint8_t code, uint16_t length, const uint8_t* details) {
    // length counts the code and its details, as the report's data length does.
    MsgPrint(110);
    switch (code) {
    case 0x11: MsgPrint(139); break;
    case 0x12: MsgPrint(140); break;
    case 0x13: MsgPrint(141); break;
    case 0x14: MsgPrint(142); break;
    case 0x60:
        MsgPrint(143, static_cast<int>(Detail(details, length, 2)));
        switch (Detail(details, length, 1)) {
        case 1: MsgPrint(145); break;
        case 2: MsgPrint(146); break;
        case 3: MsgPrint(147); break;
        case 0x10: MsgPrint(148); break;
        default: MsgPrint(144); break;
        }
        break;
    case 0x70:
        MsgPrint(149, static_cast<int>(Detail(details, length, 1)), Detail(details, length, 2),
                 Detail(details, length, 3), Detail(details, length, 4));
        break;
    case 0x86: MsgPrint(150); break;
    case 0x87: MsgPrint(152); break;
    case 0xFF: MsgPrint(153); break;
    default:
        MsgPrint(151, static_cast<int>(code));
        if (length > 1) {
            for (int i = 0; i < length - 1; ++i) vpc::Printf("%02x ", details[i]);
            vpc::Printf("\n");
        }
        break;
    }
    return kExitPhoneReportBase + code;
}

void MobileErrorHandler(uint16_t port, uint8_t* answer) {
    // A report without data carries no code: it counts as the unknown error.
    const uint16_t length = answer[1] > kMaxBlockData ? kMaxBlockData : answer[1];
    const uint8_t code = length > 0 ? answer[2] : 0;
    // After a failed final check-sum test the phone has already given up the update.
    if (code != 0x86) SendAbort(port);
    const int result = ShowMobileError(code, length, answer + 3);
    if (result > kExitPhoneReportBase) ReportAndExit(kModule, __LINE__, kReportUser, result, nullptr);
    ReportAndExit(kModule, __LINE__, kReportInternal, kExitPhoneReportUnknown, MsgText(29));
}

const StateResetEntry kStateReset(&BootfuncReset);
