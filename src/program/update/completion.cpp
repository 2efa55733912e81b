#include "update/completion.h"

#include <cstring>

#include "blockproto/blockproto.h"
#include "console/messages.h"
#include "console/trace.h"
#include "console/updaterecord.h"
#include "options/options.h"
#include "pcscreen/screen_c.h"
#include "report/report.h"
#include "sendrec/sendrec.h"
#include "switchon/switchon.h"
#include "update/bootfunc.h"
#include "vpc/vpc.h"

namespace {

constexpr int kStampTextLength = 16; // dd.mm.yyhh:mm:ss

void PutTwoDigits(uint8_t* at, int value) {
    at[0] = static_cast<uint8_t>('0' + value / 10 % 10);
    at[1] = static_cast<uint8_t>('0' + value % 10);
}

} // namespace

uint16_t SendSplitValues(uint16_t port, const XbiHeader* h) {
    const uint32_t values[4] = {h->SplitValue1, h->SplitValue2, h->SplitValue3, h->SplitValue4};
    uint8_t data[16];
    for (int v = 0; v < 4; ++v)
        for (int i = 0; i < 4; ++i) data[4 * v + i] = static_cast<uint8_t>(values[v] >> (8 * i));
    return SendControlBlock(port, MI_SPLIT_VALUES, sizeof data, data);
}

void MakeDateStamp(uint8_t* record, uint32_t stampAddress, const vpc::DateTime& t) {
    record[0] = static_cast<uint8_t>(stampAddress >> 16);
    record[1] = static_cast<uint8_t>(stampAddress >> 8);
    record[2] = static_cast<uint8_t>(stampAddress);
    record[3] = kStampTextLength;
    uint8_t* text = record + 4;
    PutTwoDigits(text + 0, t.day);
    text[2] = '.';
    PutTwoDigits(text + 3, t.month);
    text[5] = '.';
    PutTwoDigits(text + 6, t.year % 100);
    PutTwoDigits(text + 8, t.hour);
    text[10] = ':';
    PutTwoDigits(text + 11, t.minute);
    text[13] = ':';
    PutTwoDigits(text + 14, t.second);
    uint8_t check = 0;
    for (int i = 0; i < kDateStampLength - 1; ++i) check ^= record[i];
    record[kDateStampLength - 1] = check;
}

uint16_t SendDateStamp(uint16_t port, uint32_t stampAddress) {
    uint8_t record[kDateStampLength];
    MakeDateStamp(record, stampAddress, vpc::LocalDateTime());
    return daten_senden(port, record, kDateStampLength, 1, kDisplayNone);
}

void ShowStatistics(const uint8_t* answer) {
    TRACE(TP_STATISTICS_STATE, StateName(GetMainState()));
    uint8_t record[kStatisticsRecordSize];
    std::memset(record, 0, sizeof record);
    const int count = answer[1];
    std::memcpy(record, answer + 2, static_cast<size_t>(count));
    TRACE(TP_STATISTICS_LENGTH, count);
    EnterState(kStateStatistics);
    RecordStatistics(record);
    PrintStatistics(record, GetFileMode());
}

void FinishUpdate(uint16_t port, uint16_t switchOn, uint16_t chipType) {
    EnterState(kStateFinish);
    SwitchOnTest(port, switchOn, static_cast<uint8_t>(chipType));
}
