#include "update/erase.h"

#include "console/messages.h"
#include "console/serialtrace.h"
#include "console/trace.h"
#include "options/options.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "sendrec/sendrec.h"
#include "serial/timer.h"
#include "update/bootfunc.h"
#include "xbi/xbiheader.h"

#include <cstring>

namespace {

constexpr const char* kModule = "pcboot\\bootfunc";
constexpr uint16_t kTestWait = 3;
constexpr uint16_t kEraseWait = 200;
constexpr uint8_t kAreaValid = 0x00, kAreaInvalidAddress = 0xFF;
constexpr uint8_t kEraseCodePartData = 0x10;
constexpr uint8_t kErased = 0x10;
constexpr uint8_t kTimingA = 200, kTimingB = 30;

struct EraseState {
    uint16_t table[kBlockTableEntries] = {};
    int pairs = 0;
    int entries = 0;
    uint8_t answer[kAnswerBufferSize] = {};
};
EraseState g_erase;

void ClearAnswer() { std::memset(g_erase.answer, 0xFF, sizeof g_erase.answer); }

// Messages 201 and 202 are for the technician with a file image; a packaged run keeps them
// for the extended error output.
[[noreturn]] void AreaRefused(uint16_t port, uint8_t value, uint16_t message) {
    TRACE(TP_TEST_AREA_REFUSED, static_cast<int>(value));
    SendAbort(port);
    ReportAndExit(kModule, __LINE__, GetFileMode() ? kReportUser : kReportInternal, kExitAreaTestInvalid,
                  MsgText(message));
}

} // namespace

const uint16_t* BlockRangeTable(int* entries) {
    *entries = g_erase.entries;
    return g_erase.table;
}

void EraseReset() { g_erase = EraseState{}; }

void AdaptHostTimings(uint16_t port, uint16_t hostClass) {
    EnterState(kStateHostTimings);
    if (hostClass == 1) return; // plain DOS keeps the phone's own timings
    TRACE(TP_HOST_TIMINGS, static_cast<int>(kTimingA));
    const uint8_t a = kTimingA, b = kTimingB;
    SendControlBlock(port, MI_SET_TIMING_A, 1, &a);
    SendControlBlock(port, MI_SET_TIMING_B, 1, &b);
}

EraseMethod SelectEraseMethod(const LocaterEntry* areas) {
    EnterState(kStateEraseMethod);
    return areas ? TestAreasThenErase : EraseCodePart;
}

uint16_t SendTestArea(uint16_t port, const LocaterEntry* area) {
    EnterState(kStateTestArea);
    uint8_t data[8];
    const uint32_t values[2] = {area->Value1, area->Value2};
    for (int v = 0; v < 2; ++v)
        for (int i = 0; i < 4; ++i) data[4 * v + i] = static_cast<uint8_t>(values[v] >> (24 - 8 * i));
    return SendControlBlock(port, MI_TEST_AREA, sizeof data, data);
}

uint16_t EraseFlashArea(uint16_t port, uint16_t firstBlock, uint16_t lastBlock) {
    EnterState(kStateEraseArea);
    const uint8_t data[2] = {static_cast<uint8_t>(firstBlock), static_cast<uint8_t>(lastBlock)};
    return SendControlBlock(port, MI_ERASE_FLASH_AREA, sizeof data, data);
}

int TestAreasThenErase(uint16_t port, const LocaterEntry* areas) {
    EnterState(kStateTestAreasThenErase);
    g_erase.pairs = 0;
    g_erase.entries = 0;
    std::memset(g_erase.table, 0, sizeof g_erase.table);
    // Every area is tested before the first erase: an image with more areas than the table
    // holds is refused before anything is erased.
    int areaCount = 0;
    for (const LocaterEntry* a = areas; a; a = a->Next) ++areaCount;
    if (areaCount > kBlockTableEntries / 2) {
        SendAbort(port);
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitTooManyAreas, nullptr);
    }
    uint8_t* answer = g_erase.answer;
    for (const LocaterEntry* a = areas; a; a = a->Next) {
        ClearAnswer();
        const uint16_t r = SendTestArea(port, a);
        ExchangeControlBlock(port, answer, MobileErrorHandler, HandlerR1, MI_TEST_AREA_RESULT, r, kTestWait);
        // A text, or a result without its bytes, is not a test result.
        const bool isResult = answer[0] == MI_TEST_AREA_RESULT && answer[1] >= 1;
        const uint8_t verdict = isResult ? answer[2] : answer[0];
        if (isResult && verdict == kAreaInvalidAddress) AreaRefused(port, verdict, 201);
        if (!isResult || verdict != kAreaValid || answer[1] < 3) AreaRefused(port, verdict, 202);
        ++g_erase.pairs;
        g_erase.table[g_erase.entries++] = answer[3];
        g_erase.table[g_erase.entries++] = answer[4];
        DelayMsTraced(10);
        DelayMs(1);
    }
    for (int p = 0; p < g_erase.pairs; ++p) {
        ClearAnswer();
        const uint16_t r = EraseFlashArea(port, g_erase.table[2 * p], g_erase.table[2 * p + 1]);
        ExchangeControlBlock(port, answer, MobileErrorHandler, HandlerR3, MI_ERASE_FLASH_AREA_DONE, r, kEraseWait);
    }
    TRACE(TP_BLOCK_TABLE, g_erase.entries);
    for (int i = 0; i < g_erase.entries; ++i) TRACE(TP_BLOCK_TABLE_ENTRY, static_cast<int>(g_erase.table[i]));
    return g_erase.entries;
}

uint16_t SendEraseRequest(uint16_t port) {
    EnterState(kStateEraseRequest);
    DelayMs(1);
    const uint8_t data = kEraseCodePartData;
    return SendControlBlock(port, MI_ERASE_FLASH, 1, &data);
}

void CheckEraseInfo(uint16_t port, const uint8_t* answer) {
    EnterState(kStateCheckEraseInfo);
    DelayMsTraced(20);
    // Only the erase answer carries erase information; anything else leaves the 0xFF filler.
    const bool isAnswer = answer[0] == MI_ERASE_FLASH_DONE && answer[1] >= 1;
    const uint8_t info = isAnswer ? answer[2] : 0xFF;
    if (info == kErased) {
        DelayMsTraced(10);
        return;
    }
    TRACE(TP_ERASE_INFO_REFUSED, static_cast<int>(answer[0]), static_cast<int>(info));
    SendAbort(port);
    ReportAndExit(kModule, __LINE__, kReportInternal, kExitEraseInfoInvalid, MsgText(200), static_cast<int>(info));
}

int EraseCodePart(uint16_t port, const LocaterEntry*) {
    EnterState(kStateEraseCodePart);
    ClearAnswer();
    uint8_t* answer = g_erase.answer;
    const uint16_t r = SendEraseRequest(port);
    ExchangeControlBlock(port, answer, MobileErrorHandler, HandlerR2, MI_ERASE_FLASH_DONE, r, kEraseWait);
    CheckEraseInfo(port, answer);
    return 0;
}

void EraseFlash(uint16_t port, const LocaterEntry* areas) {
    const EraseMethod method = SelectEraseMethod(areas);
    EmvRecord(GetTracePort(), kEmvMark20, 0, 0);
    method(port, areas);
    EmvRecord(GetTracePort(), kEmvMark21, 0, 0);
}

const StateResetEntry kStateReset(&EraseReset);
