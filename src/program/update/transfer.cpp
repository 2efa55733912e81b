#include "update/transfer.h"

#include <algorithm>
#include <cstring>

#include "console/message_ids.h"
#include "console/messages.h"
#include "console/trace.h"
#include "update/bootfunc.h"
#include "report/exitcodes.h"
#include "options/options.h"
#include "report/report.h"
#include "sendrec/sendrec.h"
#include "memman/memory.h"
#include "serial/uart.h"
#include "vpc/vpc.h"

namespace {

constexpr const char* kModule = "pcboot\\bootfunc";
constexpr uint16_t kMapInfoPiece = 62;
constexpr uint16_t kSwTypeEepromSimulation = 1, kSwTypeVoiceMemo = 2, kSwTypeLastKnown = 6;

uint32_t g_bytePosition = 0; // data bytes the transfer has read so far

void PutLe16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* at, uint32_t v) {
    PutLe16(at, static_cast<uint16_t>(v));
    PutLe16(at + 2, static_cast<uint16_t>(v >> 16));
}

// A send that nothing answers; an error report that breaks into it is still caught.
void SendUnanswered(uint16_t port, uint8_t mi, uint16_t length, const uint8_t* data, FailureHandler failure) {
    uint8_t own[kAnswerBufferSize];
    std::memset(own, 0, sizeof own);
    const uint16_t r = SendControlBlock(port, mi, length, data);
    ExchangeControlBlock(port, own, MobileErrorHandler, failure, MI_NONE_EXPECTED, r, 0);
}

} // namespace

uint16_t SendUpdateSoftware(uint16_t port, uint8_t updateDivisor, const UpdateSoftwareDescriptor* software,
                            uint16_t fromFile) {
    EnterState(kStateSendTsw);
    ComSetDivisor(port, updateDivisor);
    SendByteTraced(port, kAck);
    MsgPrint(15);
    ComFlushInput(port);
    SetTransferMode(kTransferUpdateSoftware);
    const uint16_t r = daten_senden(port, software->data, software->length, software->records, kDisplayNone);
    if (r == kSendOk && fromFile) FreeTswBuffer(const_cast<uint8_t*>(software->data));
    SetTransferMode(kTransferNone);
    return r;
}

uint16_t SendAddMapInfo(uint16_t port, const uint8_t* data, uint16_t size) {
    uint8_t sizeBytes[2];
    PutLe16(sizeBytes, size);
    SendUnanswered(port, MI_MAP_INFO_SIZE, 2, sizeBytes, HandlerA);
    uint8_t piece[kMapInfoPiece];
    std::memset(piece, 0, sizeof piece);
    for (uint16_t at = 0; at < size;) {
        const uint16_t n = std::min<uint16_t>(kMapInfoPiece, static_cast<uint16_t>(size - at));
        std::memcpy(piece, data + at, n);
        SendUnanswered(port, MI_MAP_INFO_DATA, n, piece, HandlerA);
        at = static_cast<uint16_t>(at + n);
    }
    // The phone reads nothing from this byte; it is the first one of the last piece (0 without
    // any map info), as it always was.
    SendUnanswered(port, MI_MAP_INFO_END, 1, piece, HandlerA);
    const uint8_t end = 0xFF;
    SendControlBlock(port, MI_MAP_INFO_END, 1, &end);
    return 0;
}

uint16_t SendAlignmentType(uint16_t port, uint16_t alignmentType) {
    uint8_t data[2];
    PutLe16(data, alignmentType);
    return SendControlBlock(port, MI_ALIGNMENT_TYPE, 2, data);
}

uint16_t SendLineRate(uint16_t port, uint32_t rate) {
    uint8_t data[4];
    PutLe32(data, rate);
    return SendControlBlock(port, MI_LINE_RATE, 4, data);
}

uint16_t SwitchCompressionOn(uint16_t port, const XbiHeader* h) {
    // The compression step starts with its request, so that a request without answer leaves
    // the step's own number behind.
    EnterState(kStateCompression);
    uint8_t data[10];
    PutLe16(data, h->CompWord1);
    data[2] = static_cast<uint8_t>(h->CompByte1);
    data[3] = static_cast<uint8_t>(h->CompByte2);
    PutLe16(data + 4, h->CompWord3);
    PutLe16(data + 6, h->CompWord4);
    PutLe16(data + 8, h->CompWord5);
    return SendControlBlock(port, MI_COMPRESSION_ON, sizeof data, data);
}

void CheckCompressionAnswer(uint16_t port, const uint8_t* answer) {
    EnterState(kStateCompression);
    // Only the phone's own answer says whether it decompresses; a text does not.
    if (answer[0] == MI_COMPRESSION_ACCEPTED && answer[1] >= 1 && answer[2] == 1) return;
    SendAbort(port);
    ReportAndExit(kModule, __LINE__, kReportUser, kExitCompressionRefused, MsgText(44));
}

uint16_t SwitchCompressionOff(uint16_t port) { return SendControlBlock(port, MI_COMPRESSION_OFF, 0, nullptr); }

int CheckImageData(uint32_t* recordCount, uint32_t* bytePosition, const char* fileName, XbiProgress progress) {
    uint16_t usable = 0;
    uint8_t* buffer = AllocMswBuffer(&usable);
    if (buffer == nullptr || usable == 0) return kCheckNoBuffer;
    if (InitFileInfo(fileName) != 0) return kCheckNotPrepared;
    uint32_t records = 0;
    for (uint16_t more = 1; more;) {
        uint16_t bytes = 0, count = 0;
        const int16_t r = ReadDataBlock(&more, &bytes, &count, fileName, buffer, usable, kXbiRecordReserve, progress);
        *bytePosition += bytes;
        records += count;
        if (r != 0) return r == 5 ? kCheckDamaged : kCheckReadFailed;
        // A block that delivers nothing would be read again for ever.
        if (more && bytes == 0) return kCheckReadFailed;
    }
    *recordCount = records;
    FreeMswBuffer(buffer);
    return kCheckOk;
}

void ReportImageCheck(int result, uint32_t bytePosition) {
    switch (result) {
    case kCheckOk: vpc::Printf("\n"); return;
    case kCheckDamaged:
        if (GetFileMode())
            ReportAndExit("pcboot\\tavo_c", __LINE__, kReportUser, kExitImageDamaged, MsgText(kMsgDataDestroyedAfter),
                          static_cast<unsigned long>(bytePosition));
        ReportAndExit("pcboot\\tavo_c", __LINE__, kReportInternal, kExitImageDamaged, MsgText(kMsgDataDefect));
    default: ReportAndExit("pcboot\\tavo_c", __LINE__, kReportUser, kExitImageDamaged, MsgText(54));
    }
}

void ReportImageCheck(int result) { ReportImageCheck(result, GetDataPosition()); }

namespace {

uint16_t TransferLoop(uint16_t port, uint32_t* bytePosition, const char* fileName, uint32_t recordCount) {
    uint16_t usable = 0;
    uint8_t* buffer = AllocMswBuffer(&usable);
    if (buffer == nullptr || usable == 0) return kSendNoMemory;
    if (InitFileInfo(fileName) != 0) return kSendNotPrepared;
    const uint16_t display = recordCount ? kDisplayProgress : kDisplayDot;
    for (uint16_t more = 1; more;) {
        uint16_t bytes = 0, count = 0;
        const int16_t r = ReadDataBlock(&more, &bytes, &count, fileName, buffer, usable, kXbiRecordReserve, nullptr);
        *bytePosition += bytes;
        g_bytePosition = *bytePosition;
        SetTransferBytePosition(g_bytePosition); // handler M names it for damaged data
        if (r == 5) return kSendDamagedData;
        // Any other read failure ends the transfer: the chunk is neither sent nor read again.
        if (r != 0 || (more && bytes == 0)) return kSendReadFailed;
        const uint16_t sent = daten_senden(port, buffer, bytes, recordCount, display);
        if (sent != kSendOk) return sent;
    }
    FreeMswBuffer(buffer);
    return 0;
}

} // namespace

uint16_t SendMobileSoftware(uint16_t port, uint32_t* bytePosition, const char* fileName, uint16_t swType,
                            uint32_t recordCount) {
    EnterState(kStateSendMsw);
    ComFlushInput(port);
    MsgPrint(21);
    SetTransferMode(kTransferMobileSoftware);
    const uint16_t r = TransferLoop(port, bytePosition, fileName, recordCount);
    SetTransferMode(kTransferNone);
    if (r != 0) return r;
    TRACE(TP_MSW_SENT, *bytePosition);
    if (swType == kSwTypeEepromSimulation || swType == kSwTypeVoiceMemo) {
        SendAbort(port);
        MsgPrint(swType == kSwTypeEepromSimulation ? 67 : 68);
        ReportAndExit(kModule, __LINE__, kReportInfo, kExitNormalEnd, nullptr);
    }
    if (swType > kSwTypeLastKnown) {
        SendAbort(port);
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitUnknownSwType, MsgText(69));
    }
    return 0;
}

void TransferReset() { g_bytePosition = 0; }

const StateResetEntry kStateReset(&TransferReset);
