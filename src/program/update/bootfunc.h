// The update frame: the main state with its names, the failure handlers of the exchanges
// and the phone's error reports.
#pragma once

#include <cstdint>

#include "progstate/progstate.h" // the module registers its reset
#include "sendrec/sendrec.h"

// Main states: the number of the running update step.
inline constexpr uint16_t kStateIllegal = 0;
inline constexpr uint16_t kStateBootTarn = 1;
inline constexpr uint16_t kStateBootETarn = 2;
inline constexpr uint16_t kStateSendTsw = 3;
inline constexpr uint16_t kStateCheckFlashCode = 4;
inline constexpr uint16_t kStateRequestFlashSize = 5;
inline constexpr uint16_t kStateCheckFlashSize = 6;
inline constexpr uint16_t kStateHostTimings = 7;
inline constexpr uint16_t kStateEraseMethod = 8;
inline constexpr uint16_t kStateTestAreasThenErase = 9;
inline constexpr uint16_t kStateTestArea = 10;
inline constexpr uint16_t kStateEraseArea = 11;
inline constexpr uint16_t kStateEraseCodePart = 12;
inline constexpr uint16_t kStateEraseRequest = 13;
inline constexpr uint16_t kStateCheckEraseInfo = 14;
inline constexpr uint16_t kStateSendMsw = 15;
inline constexpr uint16_t kStateStatistics = 16;
inline constexpr uint16_t kStateFinish = 17;
inline constexpr uint16_t kStateRequestFlashCode = 18;
inline constexpr uint16_t kStateSimulateFlash = 19;
inline constexpr uint16_t kStateCompression = 20;
inline constexpr uint16_t kStateCount = 21;

const char* StateName(uint16_t state); // "Illegaler Status!" outside 0..20
void EnterState(uint16_t state);       // sets the main state and traces its number and name
uint16_t GetMainState();

// Send results a step hands to handlers T, M and D besides those of daten_senden.
inline constexpr uint16_t kSendNoMemory = 5;     // no memory for the mobile software
inline constexpr uint16_t kSendInterrupted = 6;  // the phone broke in with a block that is no error report
inline constexpr uint16_t kSendNotPrepared = 7;  // image data cannot be prepared
inline constexpr uint16_t kSendDamagedData = 8;  // damaged image data

// Failure handlers of the exchanges: each reports the failure and ends the run.
[[noreturn]] void HandlerB1(uint16_t sendResult); // boot of the older generation
[[noreturn]] void HandlerB2(uint16_t sendResult); // boot of the E-Tarn generation
[[noreturn]] void HandlerT(uint16_t sendResult);  // update software
[[noreturn]] void HandlerE1(uint16_t sendResult); // MI_EOT after the update software
[[noreturn]] void HandlerA(uint16_t sendResult);  // additional map info
[[noreturn]] void HandlerF(uint16_t sendResult);  // flash code, flash list
[[noreturn]] void HandlerS(uint16_t sendResult);  // flash size
[[noreturn]] void HandlerR1(uint16_t sendResult); // area test
[[noreturn]] void HandlerR2(uint16_t sendResult); // erase request
[[noreturn]] void HandlerR3(uint16_t sendResult); // block-range erase
[[noreturn]] void HandlerI(uint16_t sendResult);  // software information
[[noreturn]] void HandlerL(uint16_t sendResult);  // alignment
[[noreturn]] void HandlerC(uint16_t sendResult);  // compression on and off
[[noreturn]] void HandlerM(uint16_t sendResult);  // mobile software
[[noreturn]] void HandlerD(uint16_t sendResult);  // date stamp
[[noreturn]] void HandlerP(uint16_t sendResult);  // split id, split values, final MI_EOT

// Handler M names the place of damaged image data (send result 8) by this byte offset.
void SetTransferBytePosition(uint32_t offset);

// MI_ABORT, without data; its result is not evaluated.
void SendAbort(uint16_t port);

// The error-information handler of every exchange of the update: MI_ABORT (not for 0x86),
// the phone's text, and the end of the run with 1000 + code (999 for code 0).
[[noreturn]] void MobileErrorHandler(uint16_t port, uint8_t* answer);
// Prints the phone's error text; details are the data bytes after the code. Returns 1000 + code.
int ShowMobileError(uint8_t code, uint16_t length, const uint8_t* details);

void BootfuncReset(); // tests
