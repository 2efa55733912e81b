// The block protocol spoken with the phone-side update software: frames answered by one
// byte (ACK or NAK), control blocks identified by their MI (the bytes: blockproto.h).
#pragma once

#include "blockproto/blockproto.h"
#include "progstate/progstate.h" // the module registers its reset

#include <cstdint>

// A received control block: MI, number of data bytes (at most 66), the data.
inline constexpr int kMaxBlockData = 66;
inline constexpr int kAnswerBufferSize = 2 + kMaxBlockData;

// Results of SendFrame and daten_senden.
inline constexpr uint16_t kSendOk = 0;
inline constexpr uint16_t kSendTimeout = 1;
inline constexpr uint16_t kSendNakLimit = 2;
inline constexpr uint16_t kSendOverflow = 3;
inline constexpr uint16_t kSendOther = 4;
inline constexpr uint16_t kSendPhoneBlock = 255;

// Results of WaitForBlockStart.
inline constexpr uint16_t kWaitAgain = 0;
inline constexpr uint16_t kWaitNothing = 1;
inline constexpr uint16_t kWaitResyncFailed = 2;
inline constexpr uint16_t kWaitOverflow = 3; // the receive channel overflowed
inline constexpr uint16_t kWaitLeadByte = 0xFF;

// Results of ReceiveControlBlock.
inline constexpr uint16_t kReceiveOk = 0;
inline constexpr uint16_t kReceiveBroken = 1; // lead, length or check byte wrong, or a byte missing

// Transfer modes.
inline constexpr uint16_t kTransferNone = 0;
inline constexpr uint16_t kTransferMobileSoftware = 1;
inline constexpr uint16_t kTransferUpdateSoftware = 2;

// Display modes of daten_senden.
inline constexpr uint16_t kDisplayNone = 0;
inline constexpr uint16_t kDisplayDot = 1;
inline constexpr uint16_t kDisplayProgress = 2;

// A control block as the phone sends it, taken byte by byte after its first lead byte: two
// more lead bytes, N, MI, N - 1 data bytes, the check byte (the XOR of all before it). The
// receiver feeds it what the port gives and keeps the clock; a byte that did not come is fed
// as a negative value. The answer buffer (kAnswerBufferSize bytes) gets MI, data length, data.
class ControlBlockReader {
public:
    enum class Step {
        More,
        Header,   // MI and a data length that fits are in (the data are next)
        Data,     // the last data byte is in (the check byte is next)
        Ok,       // the check byte matches
        BadLead,  // the second and third byte were not both lead bytes
        Cut,      // a byte of the block did not come
        TooLong,  // more data announced than a block holds
        BadCheck, // the check byte does not match
    };
    explicit ControlBlockReader(uint8_t* answer) : answer_(answer) { answer_[0] = 0xFF; }

    bool InLead() const { return position_ < 3; }
    // Not to be fed again after any step but More, Header and Data.
    Step Feed(int16_t byte);

    int Position() const { return position_; } // bytes of the block taken, the lead bytes counted
    uint8_t DataLength() const { return answer_[1]; }
    uint8_t Check() const { return check_; } // the XOR of the bytes before the check byte

private:
    uint8_t* answer_;
    int position_ = 1;
    bool leadBroken_ = false;
    uint8_t check_ = kLeadByte; // the three lead bytes XOR to 0xFF
};

using ErrorInfoHandler = void (*)(uint16_t port, uint8_t* answer);
using FailureHandler = void (*)(uint16_t sendResult);

void SendByteTraced(uint16_t port, uint8_t byte);
void DelayMsTraced(uint16_t ms); // the pause, then its trace record
uint16_t SendControlBlock(uint16_t port, uint8_t mi, uint16_t length, const uint8_t* data);
uint16_t daten_senden(uint16_t port, const uint8_t* frames, uint32_t totalLength, uint32_t expectedBlocks,
                      uint16_t display);
uint16_t SendFrame(uint16_t port, const uint8_t* frame, uint16_t length);
uint16_t WaitForBlockStart(uint16_t port, uint16_t seconds);
uint16_t ReceiveControlBlock(uint16_t port, uint8_t* answer);
uint8_t EvaluateControlBlock(uint16_t port, ErrorInfoHandler errorInfo, uint8_t* answer, uint8_t expectedMi);
int ExchangeControlBlock(uint16_t port, uint8_t* answer, ErrorInfoHandler errorInfo, FailureHandler failure,
                         uint8_t expectedMi, uint16_t sendResult, uint16_t waitSeconds);
uint16_t SendEot(uint16_t port);

void SetTransferMode(uint16_t mode);
uint16_t GetTransferMode();
void SetCompressionDisplay(uint16_t on, uint16_t ratioPercent);
void TraceLinkCounters();

// The update port that the end of the run closes (RTS off after the link counters), and that
// clean-up, which the run sequence hands to the termination.
void SetTerminationPort(uint16_t portIndex);
void CloseUpdatePortAtEnd();

// The program-wide link state, readable for the statistics and for tests.
struct LinkState {
    uint32_t nakCount;
    uint32_t rubbishCount;
    uint16_t transferMode;
    uint32_t totalBlocks;      // mobile-software blocks sent over the whole run
    uint16_t blocksSent;
    uint16_t blocksFailed;
    uint16_t blocksSinceEmv;
    uint16_t remainingBlocks;
    uint16_t compressionDisplay;
    uint16_t compressionRatio; // percent
    uint16_t invalidInWait;    // invalid bytes seen while waiting for one answer
    uint32_t framesAcked;      // frames of every kind the phone took
    uint32_t timeoutCount;     // frames the phone left unanswered
    uint32_t repeatCount;      // frames sent again after a NAK, rubbish or silence
};
const LinkState& GetLinkState();
void LinkStateReset(); // tests
