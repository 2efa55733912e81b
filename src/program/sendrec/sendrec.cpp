#include "sendrec/sendrec.h"

#include "console/messages.h"
#include "console/serialtrace.h"
#include "console/trace.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "vpc/vpc.h"
#include "console/progress.h"

#include <cstring>

namespace {

constexpr const char* kModule = "pcboot\\sendrec";
constexpr int kMaxTries = 10;
constexpr int kMaxTimeouts = 10;
constexpr int kMaxReceiveErrors = 10;
constexpr int kMaxInvalidBytes = 10;
constexpr uint16_t kAnswerTimeoutSeconds = 3;
constexpr uint16_t kLeadTimeoutSeconds = 6;
constexpr uint16_t kByteTimeoutSeconds = 1;
constexpr uint16_t kNakPauseMs = 310;
constexpr uint16_t kEmvRecordEvery = 512;
constexpr uint32_t kProgressEvery = 30;
constexpr int kMaxControlData = 254;

LinkState g_link{};
uint16_t g_terminationPort = 0; // port index of the update port

uint8_t FrameCheck(const uint8_t* bytes, int count) {
    uint8_t check = 0;
    for (int i = 0; i < count; ++i) check ^= bytes[i];
    return check;
}

void PrintProgress(uint32_t expectedBlocks) {
    const uint32_t kbyte = g_link.totalBlocks / 16; // a block counts as 64 bytes
    // Without a data check the total is not known: show 0 % rather than divide by zero.
    const uint32_t percent = expectedBlocks ? g_link.totalBlocks * 100u / expectedBlocks : 0u;
    if (g_link.compressionDisplay && g_link.compressionRatio) {
        MsgPrint(43, static_cast<int>(kbyte), static_cast<int>(kbyte * 100u / g_link.compressionRatio),
                 static_cast<int>(percent));
    } else {
        MsgPrint(42, static_cast<int>(kbyte), static_cast<int>(percent));
    }
    ShowRecordsRate(g_link.totalBlocks * 64u, expectedBlocks * 64u);
}

void EmvStatistics() {
    EmvRecord(GetTracePort(), kEmvStatistics, g_link.blocksSent, g_link.blocksFailed);
    g_link.blocksSinceEmv = 0;
    DelayMs(EmvWaitTime());
}

bool EmvStatisticsDue() { return g_link.blocksSinceEmv >= kEmvRecordEvery || g_link.remainingBlocks == 0; }

} // namespace

const LinkState& GetLinkState() { return g_link; }
void LinkStateReset() {
    g_link = LinkState{};
    g_terminationPort = 0;
}

void SetTransferMode(uint16_t mode) { g_link.transferMode = mode; }
uint16_t GetTransferMode() { return g_link.transferMode; }

void SetCompressionDisplay(uint16_t on, uint16_t ratioPercent) {
    g_link.compressionDisplay = on;
    g_link.compressionRatio = ratioPercent;
}

void TraceLinkCounters() { TRACE(TP_LINK_COUNTERS, g_link.nakCount, g_link.rubbishCount); }

void SetTerminationPort(uint16_t portIndex) { g_terminationPort = portIndex; }

void CloseUpdatePortAtEnd() {
    const uint16_t port = g_terminationPort;
    if (!ComIsOpen(port)) return;
    TraceLinkCounters();
    TRACE(TP_PORT_CLOSE, static_cast<int>(port));
    DelayMs(500);
    ComSetRts(port, 0);
    ComClose(port);
}

void DelayMsTraced(uint16_t ms) {
    DelayMs(ms);
    TRACE(TP_DELAY, static_cast<int>(ms));
}

void SendByteTraced(uint16_t port, uint8_t byte) {
    ComPutByte(port, byte);
    TRACE(TP_BYTE_SENT, static_cast<int>(byte));
}

uint16_t SendControlBlock(uint16_t port, uint8_t mi, uint16_t length, const uint8_t* data) {
    if (length > kMaxControlData) length = kMaxControlData;
    uint8_t block[kMaxControlData + 6];
    block[0] = block[1] = block[2] = kLeadByte;
    block[3] = static_cast<uint8_t>(length + 1);
    block[4] = mi;
    if (length) std::memcpy(block + 5, data, length);
    block[5 + length] = FrameCheck(block, 5 + length);
    TraceRawBlock(TP_CONTROL_BLOCK, static_cast<uint16_t>(length + 2), block + 3);
    return daten_senden(port, block, length + 6u, 1, kDisplayNone);
}

uint16_t SendEot(uint16_t port) { return SendControlBlock(port, MI_EOT, 0, nullptr); }

uint16_t SendFrame(uint16_t port, const uint8_t* frame, uint16_t length) {
    int tries = 0;
    int timeouts = 0;
    while (tries < kMaxTries) {
        // In the EMV test the mobile software goes out once per frame, whatever comes back.
        if (EmvModeActive() && g_link.transferMode == kTransferMobileSoftware) tries = kMaxTries - 1;

        bool nakSeen = false;
        for (uint16_t i = 0; i < length; ++i) {
            ComPutByte(port, frame[i]);
            // What comes while the frame goes out, up to the look after its last byte, cannot
            // answer it: the phone has not seen it whole. Only a refusal or a block of its own counts.
            const int16_t b = ComGetByte(port);
            if (b == kNak) {
                // The phone refused the frame while it was still coming: let it settle.
                DelayMs(kNakPauseMs);
                ComGetByte(port);
                nakSeen = true;
                break;
            }
            if (b == kLeadByte) {
                TRACE(TP_FRAME_FF);
                return kSendPhoneBlock;
            }
        }
        TRACE(TP_FRAME_HEAD, frame[0], frame[1], frame[2], frame[3]);

        const int16_t answer = nakSeen ? kNak : ComGetByteTimeout(port, kAnswerTimeoutSeconds);
        if (answer == kAck) {
            TRACE(TP_FRAME_ACK, static_cast<int>(answer));
            ++g_link.framesAcked;
            return kSendOk;
        }
        if (answer == kLeadByte) {
            TRACE(TP_FRAME_FF);
            return kSendPhoneBlock;
        }
        if (answer == COM_OVERFLOW) {
            TRACE(TP_FRAME_OVERFLOW);
            return kSendOverflow;
        }
        if (answer == COM_NO_DATA) {
            TRACE(TP_FRAME_TIMEOUT);
            ComFlushInput(port);
            ++g_link.timeoutCount;
            if (++timeouts < kMaxTimeouts) {
                ++g_link.repeatCount;
                continue;
            }
            return kSendTimeout;
        }
        if (answer == kNak) {
            TRACE(TP_FRAME_NAK);
            ++g_link.nakCount;
        } else {
            TRACE(TP_FRAME_RUBBISH, static_cast<int>(answer));
            ++g_link.rubbishCount;
        }
        ComFlushInput(port);
        if (++tries < kMaxTries) ++g_link.repeatCount;
    }
    return kSendNakLimit;
}

uint16_t daten_senden(uint16_t port, const uint8_t* frames, uint32_t totalLength, uint32_t expectedBlocks,
                      uint16_t display) {
    if (display == kDisplayDot) vpc::Printf(".");
    uint32_t bytesSent = 0;
    uint32_t framesSent = 0;
    const bool mobileSoftware = g_link.transferMode == kTransferMobileSoftware;
    while (bytesSent < totalLength) {
        const uint8_t* frame = frames + bytesSent;
        const uint16_t frameLength = static_cast<uint16_t>(frame[3] + 5);
        if (mobileSoftware) {
            ++g_link.blocksSent;
            ++g_link.blocksSinceEmv;
            g_link.remainingBlocks = static_cast<uint16_t>(expectedBlocks - g_link.blocksSent);
            ++g_link.totalBlocks;
            if (display == kDisplayProgress && g_link.totalBlocks % kProgressEvery == 0) PrintProgress(expectedBlocks);
        }
        const uint16_t result = SendFrame(port, frame, frameLength);
        switch (result) {
        case kSendOk:
            if (mobileSoftware && EmvStatisticsDue()) EmvStatistics();
            bytesSent += frameLength;
            ++framesSent;
            break;
        case kSendTimeout:
            MsgPrint(98, 20);
            MsgPrint(99, static_cast<unsigned long>(bytesSent));
            MsgPrint(100, static_cast<unsigned long>(framesSent));
            return kSendTimeout;
        case kSendNakLimit:
            if (mobileSoftware) {
                EmvMarkFailed();
                ++g_link.blocksFailed;
                if (EmvStatisticsDue()) EmvStatistics();
                if (EmvModeActive()) {
                    bytesSent += frameLength;
                    ++framesSent;
                    break;
                }
            }
            MsgPrint(101, static_cast<unsigned long>(framesSent), kMaxTries);
            return kSendNakLimit;
        case kSendOverflow:
            MsgPrint(102, static_cast<unsigned long>(framesSent));
            return kSendOverflow;
        case kSendPhoneBlock:
            return kSendPhoneBlock;
        default:
            MsgPrint(103, static_cast<int>(result));
            return kSendOther;
        }
    }
    if (display == kDisplayProgress) PrintProgress(expectedBlocks);
    return kSendOk;
}

uint16_t WaitForBlockStart(uint16_t port, uint16_t seconds) {
    TRACE(TP_WAIT_BLOCK_START, static_cast<int>(seconds));
    uint16_t attempts = 0;
    int16_t b;
    do {
        b = ComGetByteTimeout(port, 1);
        ++attempts;
        if (seconds != 10) vpc::Printf(".");
        if (b == kLeadByte) return kWaitLeadByte;
        // An overflow stands until the port is opened again: nothing more can come through.
        if (b == COM_OVERFLOW) {
            TRACE(TP_WAIT_OVERFLOW);
            return kWaitOverflow;
        }
        if (b != kAck && b != COM_NO_DATA) {
            // The block that may follow the bad byte is already on its way: taken now, its copy
            // would be acknowledged and the phone's repeat would answer the next request. The
            // NAK goes out only once the line is quiet, so that just the repeat comes in.
            ComAwaitQuietInput(port);
            SendByteTraced(port, kNak);
            MsgPrint(16, b & 0xFF);
            // A peer that sends nothing but rubbish must not keep the exchange waiting for ever.
            if (++g_link.invalidInWait > kMaxInvalidBytes) return kWaitResyncFailed;
        }
    } while (b == COM_NO_DATA && attempts < seconds);
    return attempts >= seconds ? kWaitNothing : kWaitAgain;
}

ControlBlockReader::Step ControlBlockReader::Feed(int16_t byte) {
    if (InLead()) {
        // Both lead bytes are waited for, whatever the first of them was.
        leadBroken_ = leadBroken_ || byte != kLeadByte;
        ++position_;
        return !InLead() && leadBroken_ ? Step::BadLead : Step::More;
    }
    // A byte that does not come in time (or is lost to an overflow) fails the block: a stand-in
    // value could pass the check byte by chance.
    if (byte < 0) return Step::Cut;
    const auto b = static_cast<uint8_t>(byte);
    const int at = position_++;
    if (at == 3) { // N
        check_ ^= b;
        answer_[1] = static_cast<uint8_t>(b - 1);
        return Step::More;
    }
    if (at == 4) { // MI
        answer_[0] = b;
        check_ ^= b;
        if (answer_[1] > kMaxBlockData) return Step::TooLong;
        return Step::Header;
    }
    const int dataAt = at - 5;
    if (dataAt < answer_[1]) {
        answer_[2 + dataAt] = b;
        check_ ^= b;
        return dataAt + 1 == answer_[1] ? Step::Data : Step::More;
    }
    return b == check_ ? Step::Ok : Step::BadCheck;
}

uint16_t ReceiveControlBlock(uint16_t port, uint8_t* answer) {
    ControlBlockReader reader(answer);
    for (;;) {
        const int16_t b = ComGetByteTimeout(port, reader.InLead() ? kLeadTimeoutSeconds : kByteTimeoutSeconds);
        switch (reader.Feed(b)) {
        case ControlBlockReader::Step::More: break;
        case ControlBlockReader::Step::Header:
            TRACE(TP_BLOCK_HEADER, static_cast<int>(reader.DataLength()), static_cast<int>(answer[0]));
            if (reader.DataLength() == 0) TraceRawBlock(TP_BLOCK_DATA, 0, answer + 2);
            break;
        case ControlBlockReader::Step::Data: TraceRawBlock(TP_BLOCK_DATA, reader.DataLength(), answer + 2); break;
        case ControlBlockReader::Step::Ok: return kReceiveOk;
        case ControlBlockReader::Step::BadLead:
            TRACE(TP_BLOCK_LEAD);
            return kReceiveBroken;
        case ControlBlockReader::Step::Cut:
            TRACE(TP_BLOCK_CUT, reader.Position(), static_cast<int>(b));
            return kReceiveBroken;
        case ControlBlockReader::Step::TooLong: return kReceiveBroken;
        case ControlBlockReader::Step::BadCheck:
            TRACE(TP_BLOCK_CHECK, reader.Check(), static_cast<uint8_t>(b));
            return kReceiveBroken;
        }
    }
}

uint8_t EvaluateControlBlock(uint16_t port, ErrorInfoHandler errorInfo, uint8_t* answer, uint8_t expectedMi) {
    const uint8_t mi = answer[0];
    if ((expectedMi == MI_NONE_EXPECTED || expectedMi == MI_LOADER_READY) && mi != MI_ERROR_INFO) return mi;
    SendByteTraced(port, kAck);
    if (mi == expectedMi) return mi;
    if (mi == MI_ERROR_INFO) {
        errorInfo(port, answer);
        return mi;
    }
    const int dataLength = answer[1] > kMaxBlockData ? kMaxBlockData : answer[1];
    if (mi == MI_TEXT) {
        for (int i = 0; i < dataLength; ++i) vpc::Printf("%c", answer[2 + i]);
        return mi;
    }
    MsgPrint(25, static_cast<int>(mi));
    if (dataLength > 0) {
        MsgPrint(4);
        for (int i = 0; i < dataLength; ++i) vpc::Printf("%2X ", answer[2 + i]);
    }
    TRACE(TP_INVALID_MI, static_cast<int>(mi));
    ReportAndExit(kModule, __LINE__, kReportInternal, kExitInvalidMi, nullptr);
}

int ExchangeControlBlock(uint16_t port, uint8_t* answer, ErrorInfoHandler errorInfo, FailureHandler failure,
                         uint8_t expectedMi, uint16_t sendResult, uint16_t waitSeconds) {
    enum class State { Wait, Receive, Fail };
    State state;
    if (sendResult == kSendOk) {
        if (waitSeconds == 0) return 0;
        state = State::Wait;
    } else if (sendResult == kSendPhoneBlock) {
        state = State::Receive;
    } else {
        state = State::Fail;
    }
    g_link.invalidInWait = 0;
    int receiveErrors = 0;
    for (;;) {
        switch (state) {
        case State::Wait:
            // What fails from here on is the wait, not the send: the handler is told 0.
            sendResult = kSendOk;
            switch (WaitForBlockStart(port, waitSeconds)) {
            case kWaitLeadByte: state = State::Receive; break;
            case kWaitAgain: break; // an invalid byte was answered with NAK: wait afresh
            case kWaitNothing:
                MsgPrint(18);
                state = State::Fail;
                break;
            case kWaitResyncFailed:
                MsgPrint(17);
                state = State::Fail;
                break;
            case kWaitOverflow: state = State::Fail; break; // nothing more can come through
            }
            break;
        case State::Receive:
            if (ReceiveControlBlock(port, answer) == kReceiveOk) {
                EvaluateControlBlock(port, errorInfo, answer, expectedMi);
                return 0;
            }
            ++receiveErrors;
            DelayMsTraced(10);
            // The rest of the broken block (a long one is refused unread) must be past before
            // the NAK, or it would be taken for the phone's repeat.
            ComAwaitQuietInput(port);
            SendByteTraced(port, kNak);
            if (receiveErrors < kMaxReceiveErrors) {
                state = State::Wait;
                break;
            }
            // Ten failed receptions: the answer is lost whether or not its MI came through.
            if (answer[0] != 0xFF) MsgPrint(19, static_cast<int>(answer[0]), static_cast<int>(answer[1]));
            ReportAndExit(kModule, __LINE__, kReportInternal, kExitNoAnswerBlock, nullptr);
        case State::Fail:
            failure(sendResult);
            return 0;
        }
    }
}

const StateResetEntry kStateReset(&LinkStateReset);
