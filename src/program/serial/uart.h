// The UART driver of the update link and the trace port.
#pragma once

#include <cstdint>

inline constexpr int16_t COM_NO_DATA = -1;
inline constexpr int16_t COM_OVERFLOW = -2;

inline constexpr uint8_t kFramingNone = 0, kFramingEven = 1, kFramingOdd = 2, kFramingMark = 3,
                         kFramingSpace = 4;

// Ports are indexes 0..3 (COM1..COM4); any other index is driven as COM1.
uint16_t ComPortIndex(uint16_t com); // COM number 1..4 to index; other values unchanged
uint16_t ComPortPresent(uint16_t port); // by the COM base words of the BIOS data area
// COM numbers; traceMode 2: the trace goes to a serial port. 1 when the pair cannot work.
uint16_t ComCombinationInvalid(uint16_t updateCom, uint16_t traceCom, uint16_t traceMode);
// Saves what the port had, programs it (DTR and RTS off) and clears its receive channel,
// overflow included. fastClock 1 sets OUT1 for the special card's clock.
void ComOpen(uint16_t port, uint8_t divisor, uint8_t framing, uint16_t fastClock);
void ComClose(uint16_t port); // writes the saved state back; nothing for a port not open
uint16_t ComIsOpen(uint16_t port);
void ComSetDivisor(uint16_t port, uint8_t divisor); // on an open port; holds interrupts meanwhile
void ComSetDtr(uint16_t port, uint16_t on);
void ComSetRts(uint16_t port, uint16_t on);
void ComSetOut1(uint16_t port, uint16_t on);
void ComPutByte(uint16_t port, uint8_t byte);
// The oldest received byte, COM_NO_DATA, or COM_OVERFLOW from the first dropped byte until
// the port is opened again.
int16_t ComGetByte(uint16_t port);
// 1 when the port's cable went away under the run: what was awaited from it will not come.
uint16_t ComCableLost(uint16_t port);
int16_t ComGetByteTimeout(uint16_t port, uint16_t seconds); // whole seconds of the run-time clock
void ComFlushInput(uint16_t port); // discards what arrived; leaves an overflow standing
// One character's line time at the port's settings now (start, data, parity, stop bits).
uint32_t ComCharMicros(uint16_t port);
// Lets the rest of whatever is on its way in arrive and discards it: returns once no byte has
// come for a few character times (never less than ComQuietMs), or after the line time of the
// largest frame when bytes keep coming; then flushes the input. The count of bytes dropped.
uint16_t ComAwaitQuietInput(uint16_t port);
uint32_t ComQuietMs(uint16_t port); // the quiet time ComAwaitQuietInput waits for
uint16_t ComCheckBootBox(uint16_t port); // 1: CTS did not follow RTS (boot box), 0: it did
// 0 odd, 1 8250, 2 16450, 3 16550 (FIFO unusable), 4 16550A; leaves the FIFO enabled.
uint16_t UartDetectType(uint16_t base);
void UartFifoOff(uint16_t base);

void UartDriverReset(); // tests
