#include "update/flashid.h"

#include "chips/chips.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/trace.h"
#include "options/options.h"
#include "pcscreen/screen_c.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "sendrec/sendrec.h"
#include "tavoini/settings.h"
#include "update/bootfunc.h"
#include "vpc/vpc.h"
#include "xbi/xbiheader.h"

namespace {

constexpr const char* kModule = "pcboot\\bootfunc";
constexpr uint16_t kAnswerWait = 3;
constexpr uint16_t kWeTypNotGiven = 9;
constexpr uint8_t kIdsCount = 0x00, kIdsChip = 0x10;

// The answer is the one asked for and carries at least `bytes` data bytes.
bool AnswerHas(const uint8_t* answer, uint8_t mi, int bytes) { return answer[0] == mi && answer[1] >= bytes; }

[[noreturn]] void InvalidFlashAnswer(uint16_t port, const uint8_t* answer, int exitCode) {
    SendAbort(port);
    MsgPrint(kMsgInvalidFlashId);
    TRACE(TP_FLASH_ANSWER_INVALID, static_cast<int>(answer[2]));
    ReportAndExit(kModule, __LINE__, kReportInternal, exitCode, MsgText(kMsgInvalidFlashId));
}

} // namespace

void SendFlashSimulation(uint16_t port, uint16_t x, uint16_t y) {
    EnterState(kStateSimulateFlash);
    const uint8_t data[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(y),
                             static_cast<uint8_t>(y >> 8)};
    SendControlBlock(port, MI_SIMULATE_FLASH, sizeof data, data);
}

uint16_t RequestFlashCode(uint16_t port, uint16_t weTyp) {
    EnterState(kStateRequestFlashCode);
    const uint8_t we = weTyp == kWeTypNotGiven ? 0 : static_cast<uint8_t>(weTyp);
    return SendControlBlock(port, MI_GIVE_FLASH_CODE, 1, &we);
}

int RequestFlashIds(uint16_t port, FlashChip* list, uint16_t* count) {
    uint8_t answer[kAnswerBufferSize];
    *count = 1;
    const uint8_t askCount = kIdsCount;
    uint16_t r = SendControlBlock(port, MI_GIVE_FLASH_IDS, 1, &askCount);
    ExchangeControlBlock(port, answer, MobileErrorHandler, HandlerF, MI_FLASH_IDS, r, kAnswerWait);
    if (!AnswerHas(answer, MI_FLASH_IDS, 2) || answer[2] != kIdsCount) return 0;
    const uint16_t chips = answer[3];
    // The list has room for two chips; a phone that announces more is not taken at its word.
    if (chips > kMaxFlashChips) return 0;
    for (uint16_t i = 0; i < chips; ++i) {
        const uint8_t askChip[2] = {kIdsChip, static_cast<uint8_t>(i)};
        r = SendControlBlock(port, MI_GIVE_FLASH_IDS, 2, askChip);
        ExchangeControlBlock(port, answer, MobileErrorHandler, HandlerF, MI_FLASH_IDS, r, kAnswerWait);
        if (!AnswerHas(answer, MI_FLASH_IDS, 7) || answer[2] != kIdsChip) return 0;
        list[i].manufacturer = static_cast<uint16_t>(answer[6] << 8 | answer[5]);
        list[i].device = static_cast<uint16_t>(answer[8] << 8 | answer[7]);
    }
    *count = chips;
    return 1;
}

void CheckFlashCode(uint16_t port, const uint8_t* answer, uint16_t chipType) {
    EnterState(kStateCheckFlashCode);
    const uint8_t* data = answer + 2;
    if (!AnswerHas(answer, MI_FLASH_CODE, 1)) InvalidFlashAnswer(port, answer, kExitFlashCodeInvalid);
    // Only the bytes a form is read by must be there: the refused form 2 carries none beyond
    // itself, forms 3 and 4 the second identification in bytes 3 and 4.
    const uint8_t form = data[0];
    const int needed = form == 2 ? 1 : form == 3 || form == 4 ? 5 : 3;
    if (!AnswerHas(answer, MI_FLASH_CODE, needed)) InvalidFlashAnswer(port, answer, kExitFlashCodeInvalid);
    uint8_t manufacturer = 0, device = 0;
    switch (form) {
    case 1:
        manufacturer = data[1];
        device = data[2];
        break;
    case 2:
        SendAbort(port);
        ReportAndExit(kModule, __LINE__, kReportUser, kExitFlashUnsupported, MsgText(kMsgFlashUnsupported));
    case 3:
        MsgPrint(26, data[1], data[2], data[3], data[4]);
        SendAbort(port);
        ReportAndExit(kModule, __LINE__, kReportUser, kExitFlashUnsupported, MsgText(kMsgFlashUnsupported));
    case 4:
        PrintColour(kColourCyan);
        MsgPrint(204, data[4], data[3]);
        PrintColour(kColourReset);
        manufacturer = data[1];
        device = data[2];
        break;
    default: InvalidFlashAnswer(port, answer, kExitFlashCodeInvalid);
    }
    if (ChipGenerationOf(chipType).flashIdList) {
        FlashChip list[kMaxFlashChips] = {};
        uint16_t count = 0;
        if (!RequestFlashIds(port, list, &count)) InvalidFlashAnswer(port, answer, kExitFlashListRefused);
        for (uint16_t i = 0; i < count; ++i) {
            ShowFlashChip(static_cast<uint8_t>(list[i].manufacturer), static_cast<uint8_t>(list[i].manufacturer >> 8),
                          static_cast<uint8_t>(list[i].device), static_cast<uint8_t>(list[i].device >> 8), count, i,
                          GetFileMode());
        }
    } else {
        ShowFlashChip(manufacturer, 0, device, 0, 1, 0, GetFileMode());
    }
    vpc::Printf("\n");
}

uint16_t RequestFlashSize(uint16_t port) {
    EnterState(kStateRequestFlashSize);
    return SendControlBlock(port, MI_GIVE_FLASH_SIZE, 0, nullptr);
}

void CheckFlashSize(uint16_t port, const uint8_t* answer, uint32_t swSize) {
    EnterState(kStateCheckFlashSize);
    // A text or a short block says nothing about the size: no valid answer to the request.
    if (!AnswerHas(answer, MI_FLASH_SIZE, 2)) HandlerS(kSendOk);
    const uint32_t units = static_cast<uint32_t>(answer[3] << 8 | answer[2]);
    // 32768 units and more pass 32 bits.
    const uint64_t flashBytes = static_cast<uint64_t>(units) * 131072u;
    if (flashBytes >= swSize) return;
    MsgPrint(23, static_cast<unsigned long>(swSize / 1024));
    MsgPrint(24, static_cast<unsigned long>(flashBytes / 1024));
    SendAbort(port);
    ReportAndExit(kModule, __LINE__, kReportInternal, kExitFlashTooSmall, MsgText(58));
}

void IdentifyFlash(uint16_t port, uint8_t* answer, const IniSettings& settings, const XbiHeader& header) {
    if (settings.SimulateGiven) SendFlashSimulation(port, settings.SimulateFlash, settings.WithFlash);
    uint16_t r = RequestFlashCode(port, settings.WeTyp);
    ExchangeControlBlock(port, answer, MobileErrorHandler, HandlerF, MI_FLASH_CODE, r, kAnswerWait);
    CheckFlashCode(port, answer, header.ChipType);
    r = RequestFlashSize(port);
    ExchangeControlBlock(port, answer, MobileErrorHandler, HandlerS, MI_FLASH_SIZE, r, kAnswerWait);
    CheckFlashSize(port, answer, header.SwSize);
}
