#include "update/swinfo.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "console/message_ids.h"
#include "console/messages.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "sendrec/sendrec.h"
#include "servicelink/swcompare.h"
#include "update/bootfunc.h"

namespace {

constexpr const char* kModule = "pcboot\\bootfunc";
constexpr int kAreaDataBytes = 8;  // the address as sent, then the four bytes there

bool AllFF(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i)
        if (bytes[i] != 0xFF) return false;
    return true;
}

// A text of exactly count characters from the record.
void TextOf(char* out, const uint8_t* bytes, int count) {
    std::memcpy(out, bytes, static_cast<size_t>(count));
    out[count] = '\0';
}

[[noreturn]] void NoSwInfo() {
    ReportAndExit(kModule, __LINE__, kReportUser, kExitNoSwInfo, MsgText(88));
}

bool DigitsAt(const char* date) {
    for (int i : {0, 1, 3, 4, 6, 7})
        if (!std::isdigit(static_cast<unsigned char>(date[i]))) return false;
    return true;
}

} // namespace

uint16_t RequestSwInfo(uint16_t port) { return SendControlBlock(port, MI_GIVE_SW_INFO, 0, nullptr); }

// The answer must be the software information itself, with the bytes the check reads.
const uint8_t* SwInfoRecord(const uint8_t* answer, int needed) {
    if (answer[0] != MI_SW_INFO || answer[1] < needed) NoSwInfo();
    return answer + 2;
}

void CheckSwInfo(const XbiHeader* header, const uint8_t* record) {
    if (AllFF(record, 8)) NoSwInfo();
    char phoneDate[9];
    TextOf(phoneDate, record, 8);
    if (!DigitsAt(phoneDate)) NoSwInfo();
    if (ImageIsOlder(header->SwDate, phoneDate))
        ReportAndExit(kModule, __LINE__, kReportUser, kExitSwOlder, MsgText(kMsgOlderDate), header->SwDate, phoneDate);
    if (AllFF(record + 8, 16)) NoSwInfo();
    char phoneModel[17];
    TextOf(phoneModel, record + 8, 16);
    if (!ModelsCompatible(phoneModel, header->MobileName))
        ReportAndExit(kModule, __LINE__, kReportUser, kExitModelMismatch, MsgText(kMsgWrongModel),
                      header->MobileName, phoneModel);
    const uint8_t phoneVersion = record[32];
    if (phoneVersion == 0xFF) NoSwInfo();
    if (phoneVersion > header->Svn)
        ReportAndExit(kModule, __LINE__, kReportUser, kExitSwOlder, MsgText(kMsgOlderVersion),
                      static_cast<unsigned>(header->Svn), static_cast<unsigned>(phoneVersion));
}

void CheckDiffBase(const XbiHeader* header, const uint8_t* record) {
    if (AllFF(record, 8)) NoSwInfo();
    if (std::memcmp(record, header->BaseSwDate, 8) != 0 || std::memcmp(record + 8, header->BaseSwTime, 8) != 0)
        ReportAndExit(kModule, __LINE__, kReportUser, kExitDiffBaseMismatch, MsgText(46));
}

void CheckSplitId(uint16_t port, const XbiHeader* header, uint8_t* answer) {
    uint8_t area[kAnswerBufferSize];
    std::memset(area, 0, sizeof area);
    uint8_t request[8];
    const uint32_t from = header->SplitIdAddress, to = header->SplitIdAddress + 4;
    for (int i = 0; i < 4; ++i) {
        request[i] = static_cast<uint8_t>(from >> (8 * i));
        request[4 + i] = static_cast<uint8_t>(to >> (8 * i));
    }
    const uint16_t r = SendControlBlock(port, MI_READ_AREA, sizeof request, request);
    ExchangeControlBlock(port, area, MobileErrorHandler, HandlerP, MI_AREA_DATA, r, 3);
    // The id is read only from the area data themselves.
    if (area[0] != MI_AREA_DATA || area[1] < kAreaDataBytes) HandlerP(0);
    ExchangeControlBlock(port, answer, MobileErrorHandler, HandlerP, MI_AREA_END, 0, 3);
    const uint32_t phoneId = static_cast<uint32_t>(area[6]) << 24 | static_cast<uint32_t>(area[7]) << 16 |
                             static_cast<uint32_t>(area[8]) << 8 | area[9];
    if (phoneId != header->SplitId) {
        MsgPrint(85, static_cast<unsigned long>(header->SplitId), static_cast<unsigned long>(phoneId));
        ReportAndExit(kModule, __LINE__, kReportUser, kExitSplitIdDiffers, MsgText(86));
    }
}
