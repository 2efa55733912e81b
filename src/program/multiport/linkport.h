// The link port layer: link ports 0-3 (COM1-COM4 by default) over the multi-port serial
// core, with rates, parity, frames (type, n, type ^ n, n payload bytes), single bytes and
// the DTR line. The service link and the E-Tarn boot drive their port through it; while it
// has a port open it owns that UART (the UART driver must not have the same port open).
#pragma once

#include <cstdint>

inline constexpr uint16_t kLinkPortCount = 4;
inline constexpr uint16_t kLinkPortTxQueueSize = 2048;
inline constexpr uint16_t kLinkPortMaxRxQueue = 65520;
inline constexpr uint16_t kLinkPortMaxPayload = 255;
// Every operation but LinkPortSetup and LinkPortOpen on a port that is not open touches no
// hardware and gives this result; LinkPortSetup gives it for a port that is open.
inline constexpr int16_t kLinkPortWrongState = -6;

int16_t LinkPortSetup(uint16_t port, uint16_t base, uint8_t irq); // 0; -1 port above 3
// 0; -1 already open; -2 port above 3; -3 no memory for the transmit queue; -4 the core
// refused the port (installed already, bad settings, a rate the UART cannot make, or the
// UART driver has it open). A failed open leaves the port closed and releases what it took.
// The receive queue lives in the caller's buffer of rxSize bytes (at most 65520 are used).
int16_t LinkPortOpen(uint16_t port, uint32_t rate, uint16_t rxSize, uint8_t* rxBuffer);
int16_t LinkPortClose(uint16_t port); // 0; -1 not open; -2 port above 3
// 100000, 200000 and 400000 baud run as 28800, 57600 and 115200 on the fast clock (OUT1).
// Both drop DTR and leave RTS raised. 0; -1 port above 3; -3 a rate the UART cannot make
// (0, or above 115200 and not one of the three), the port keeps its rate.
int16_t LinkPortSetRate(uint16_t port, uint32_t rate);
int16_t LinkPortSetParity(uint16_t port, char letter); // 0; -1 not E/e/N/n; -2 port above 3
// Waits for room in the transmit queue (no time limit). 0; -1 a byte was refused;
// -2 port above 3; -3 n is 0.
int16_t LinkPortSendFrame(uint16_t port, uint8_t type, uint8_t n, const uint8_t* payload);
// The service link's AT commands: the bytes into the transmit queue, waiting for room.
int16_t LinkPortSendString(uint16_t port, const char* text);
// One frame from the receive queue, never waiting for its first byte. Payload bytes beyond
// capacity (by default room for the largest payload) are taken and dropped (n still tells the announced length). 0; -1 no byte waiting
// at the start; -2 port above 3; -3 about half a second (9 BIOS ticks) passed; -4 n is 0;
// -5 no valid header within 64 slides.
int16_t LinkPortReceiveFrame(uint16_t port, uint8_t* type, uint8_t* n, uint8_t* payload,
                             uint16_t capacity = kLinkPortMaxPayload);
int32_t LinkPortRxCount(uint16_t port); // bytes waiting; -2 port above 3
// Empties both queues, then writes the byte straight into the UART. 0; -2 port above 3.
int16_t LinkPortSendByte(uint16_t port, uint8_t byte);
int16_t LinkPortGetByte(uint16_t port, uint8_t* byte); // 0; -1 nothing waiting; -2 port above 3
int16_t LinkPortDtrOn(uint16_t port);                  // 0; -1 port above 3
int16_t LinkPortDtrOff(uint16_t port);
uint16_t LinkPortIsOpen(uint16_t port);
uint32_t LinkPortRate(uint16_t port); // the stored rate; 0 while closed
char LinkPortParity(uint16_t port);
uint16_t LinkPortResyncCount(uint16_t port); // header bytes slid over, never reset

void LinkPortReset(); // tests: every link port closed with its defaults, the core reset
