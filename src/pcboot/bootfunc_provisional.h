// Stand-ins for the update frame (main state, failure handlers, the phone's error reports)
// until it is merged in. Same names as the frame's.
#pragma once

#include <cstdint>

inline constexpr uint16_t kStateSendTsw = 3, kStateSendMsw = 15, kStateStatistics = 16, kStateFinish = 17,
                          kStateCompression = 20;

void EnterState(uint16_t state);
uint16_t GetMainState();
const char* StateName(uint16_t state);
void MobileErrorHandler(uint16_t port, uint8_t* answer);
void SendAbort(uint16_t port);

void HandlerT(uint16_t sendResult);
void HandlerE1(uint16_t sendResult);
void HandlerA(uint16_t sendResult);
void HandlerL(uint16_t sendResult);
void HandlerC(uint16_t sendResult);
void HandlerM(uint16_t sendResult);
void HandlerD(uint16_t sendResult);
void HandlerP(uint16_t sendResult);
void HandlerI(uint16_t sendResult);

struct UpdateRun;
// The flash identification, size check and timings (after the update software runs) and the
// erase, until the frame's own steps are merged in.
void IdentifyFlash(const UpdateRun& u);
void EraseFlash(const UpdateRun& u);
