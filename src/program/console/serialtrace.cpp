// The serial trace port: trace records behind three lead bytes, and the EMV test mode,
// in which the port carries short check-summed progress records only.
#include "console/serialtrace.h"

#include "progstate/progstate.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "vpc/vpc.h"

namespace {

constexpr uint16_t kTraceModusSerial = 2;
constexpr uint8_t kTraceDefaultDivisor = 2; // 57600 baud when no rate is configured
constexpr uint16_t kCloseSettleMs = 500;

struct SerialTraceState {
    uint16_t open = 0;
    uint16_t port = 0;
    uint16_t emvMode = 0;
    uint16_t emvFailed = 0;
    uint16_t emvWaitMs = 1;
};

SerialTraceState& State() {
    static SerialTraceState state;
    return state;
}

} // namespace

uint16_t TraceOpenSerial(uint16_t port, uint16_t traceModus, uint32_t traceRate, uint16_t emvTest) {
    SerialTraceState& s = State();
    s.open = 0;
    s.port = port;
    if (traceModus == kTraceModusSerial) {
        // A missing port leaves the serial trace off without a word.
        if (ComPortPresent(port)) {
            uint8_t divisor = traceRate == 0 ? kTraceDefaultDivisor : static_cast<uint8_t>(115200u / traceRate);
            ComOpen(port, divisor, kFramingNone, 0);
            if (emvTest == 1) s.emvMode = 1;
            s.open = 1;
        }
    } else if (emvTest == 1) {
        vpc::Printf("\nFuer EMV-Messages bitte serielles Tracen aktivieren!");
    }
    return s.open;
}

void TraceSendSerial(const uint8_t* record, uint16_t length) {
    uint16_t port = State().port;
    for (uint8_t b : kTraceSerialLead) ComPutByte(port, b);
    for (uint16_t i = 0; i < length; ++i) ComPutByte(port, record[i]);
}

void SetTracePort(uint16_t port) { State().port = port; }
uint16_t GetTracePort() { return State().port; }

void EmvRecord(uint16_t port, uint8_t code, uint16_t value1, uint16_t value2) {
    const SerialTraceState& s = State();
    if (!s.emvMode || !s.open) return;
    uint8_t record[8];
    int n = 0;
    switch (code) {
    case kEmvStart:
    case kEmvImageNamed:
    case kEmvSoftwareChosen:
    case kEmvMark20:
    case kEmvMark21:
        record[n++] = 2;
        record[n++] = code;
        break;
    case kEmvStatistics:
        record[n++] = 6;
        record[n++] = code;
        record[n++] = static_cast<uint8_t>(value1 & 0xFF);
        record[n++] = static_cast<uint8_t>(value1 >> 8);
        record[n++] = static_cast<uint8_t>(value2 & 0xFF);
        record[n++] = static_cast<uint8_t>(value2 >> 8);
        break;
    case kEmvEnd:
        record[n++] = 3;
        record[n++] = code;
        record[n++] = static_cast<uint8_t>(value1 & 0xFF);
        break;
    default:
        return;
    }
    uint8_t check = 0;
    for (int i = 0; i < n; ++i) check ^= record[i];
    record[n++] = check;
    for (int i = 0; i < n; ++i) ComPutByte(port, record[i]);
}

uint16_t EmvModeActive() { return State().emvMode; }
uint16_t EmvFailed() { return State().emvFailed; }
void EmvMarkFailed() { State().emvFailed = 1; }
void SetEmvWaitTime(uint16_t ms) { State().emvWaitMs = ms; }
uint16_t EmvWaitTime() { return State().emvWaitMs; }
uint16_t SerialTraceOpen() { return State().open; }

void TraceCloseSerial() {
    SerialTraceState& s = State();
    // The run's end closes the trace and the termination closes it again: the EMV end and
    // its notice belong to the close that still finds the port open.
    if (s.emvMode && s.open) {
        EmvRecord(s.port, kEmvEnd, s.emvFailed, 0);
        // The EMV operator must see this even without a console driver.
        if (s.emvFailed) vpc::ErrPrintf("%s%s%s%s", "\033[0m", "\033[31;40;1m", "\nEMV-Booten nicht korrekt beendet !", "\033[0m");
    }
    DelayMs(kCloseSettleMs);
    if (s.open) {
        ComClose(s.port);
        s.open = 0;
    }
}

void SerialTraceReset() { State() = SerialTraceState{}; }
const StateResetEntry kStateReset(&SerialTraceReset);
