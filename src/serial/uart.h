// The UART driver of the update link and the trace port.
#pragma once

#include <cstdint>

inline constexpr int16_t COM_NO_DATA = -1;
inline constexpr int16_t COM_OVERFLOW = -2;

inline constexpr uint8_t kFramingNone = 0, kFramingEven = 1, kFramingOdd = 2, kFramingMark = 3,
                         kFramingSpace = 4;

uint16_t ComPortIndex(uint16_t com);
uint16_t ComPortPresent(uint16_t port);
uint16_t ComCombinationInvalid(uint16_t updateCom, uint16_t traceCom, uint16_t traceMode);
void ComOpen(uint16_t port, uint8_t divisor, uint8_t framing, uint16_t fastClock);
void ComClose(uint16_t port);
uint16_t ComIsOpen(uint16_t port);
void ComSetDivisor(uint16_t port, uint8_t divisor);
void ComSetDtr(uint16_t port, uint16_t on);
void ComSetRts(uint16_t port, uint16_t on);
void ComSetOut1(uint16_t port, uint16_t on);
void ComPutByte(uint16_t port, uint8_t byte);
int16_t ComGetByte(uint16_t port);
int16_t ComGetByteTimeout(uint16_t port, uint16_t seconds);
void ComFlushInput(uint16_t port);
uint16_t ComCheckBootBox(uint16_t port);
uint16_t UartDetectType(uint16_t base);
void UartFifoOff(uint16_t base);

void UartDriverReset(); // tests
