// The serial trace port and the EMV test mode.
#pragma once

#include <cstdint>

#include "consoleformat/traceformat.h" // the EMV record codes

uint16_t TraceOpenSerial(uint16_t port, uint16_t traceModus, uint32_t traceRate, uint16_t emvTest);
void TraceSendSerial(const uint8_t* record, uint16_t length);
void SetTracePort(uint16_t port);
uint16_t GetTracePort();
void EmvRecord(uint16_t port, uint8_t code, uint16_t value1, uint16_t value2);
uint16_t EmvModeActive();
uint16_t EmvFailed();
void EmvMarkFailed();
void SetEmvWaitTime(uint16_t ms);
uint16_t EmvWaitTime();
void TraceCloseSerial();
uint16_t SerialTraceOpen(); // the serial-trace flag

void SerialTraceReset(); // tests
