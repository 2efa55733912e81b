// The multi-port serial core: up to 36 ports, each with a receive and a transmit queue that
// its interrupt handler fills and drains, optional XON/XOFF or RTS flow control and handler
// hooks. Only the link port layer (multiport/linkport.h) calls it.
#pragma once

#include "pcports/pcports.h"

#include <cstdint>

inline constexpr uint16_t kSerPortCount = 36;
inline constexpr uint32_t kSerClock = kUartClock; // divisor = kSerClock / rate
inline constexpr uint16_t kSerDefaultQueueSize = 64;
inline constexpr uint8_t kSerXon = 17, kSerXoff = 19;

enum SerQueue : uint8_t { kSerReceive = 0, kSerTransmit = 1 };
enum SerFlow : uint8_t { kSerFlowOff = 0, kSerFlowXonXoff = 1, kSerFlowRts = 2 };
enum SerHookKind : uint8_t { kSerHookLineStatus, kSerHookModemStatus, kSerHookReceive, kSerHookTransmitEmpty };
using SerHook = void (*)(uint16_t port);

// Status word of a port record, set by SerInstall.
inline constexpr uint16_t kSerStatusGood = 0;
inline constexpr uint16_t kSerStatusBadPort = 1;    // number not served by the board kind
inline constexpr uint16_t kSerStatusBadBase = 2;    // base address 0
inline constexpr uint16_t kSerStatusBadBoard = 3;   // only standard ports (board kind 0) are built
inline constexpr uint16_t kSerStatusInstalled = 4;  // the port was installed already
inline constexpr uint16_t kSerStatusBadIrq = 5;

// Installs a port: fills its record, saves the UART registers and the IRQ's vector (first
// port on that IRQ) and gives it its 64-byte queues. Board kind 0 serves ports 0-9 and 32-35.
void SerInstall(uint16_t port, uint16_t base, uint8_t irq, uint8_t vector, uint8_t boardKind);
uint16_t SerTakeStatus(uint16_t port); // reads and clears the status word
bool SerValid(uint16_t port);          // installed: number below 36, base not 0, core set up

// Programs rate, framing and flow mode; points the IRQ's vector at the port's handler and
// lets its interrupt through. Leaves DTR and RTS off. 0; -1 port not valid; -2 the rate
// has no divisor (0, or above the clock).
int16_t SerSetLine(uint16_t port, uint32_t rate, uint8_t dataBits, uint8_t stopBits, char parity, uint8_t flow);
// Queues of the caller's buffers (nullptr or size 0: the port's own 64-byte buffer). Both
// queues start empty.
void SerSetBuffers(uint16_t port, uint8_t* rxBuffer, uint16_t rxSize, uint8_t* txBuffer, uint16_t txSize);
// Writes back what install found, gives the IRQ's vector and mask back with its last port.
void SerClose(uint16_t port);

int SerQueueByte(uint16_t port, uint8_t byte); // 1 queued, 0 queue full (or port not valid)
void SerSendDirect(uint16_t port, uint8_t byte); // waits for the transmitter, writes the UART
int SerTakeByte(uint16_t port, uint8_t* byte);  // 1 taken, 0 empty
uint16_t SerCount(uint16_t port, SerQueue queue);
uint16_t SerSize(uint16_t port, SerQueue queue);
void SerFlush(uint16_t port, SerQueue queue);
void SerStartTransmit(uint16_t port); // lets the transmit interrupt run when bytes wait
void SerSetHook(uint16_t port, SerHookKind kind, SerHook hook);
void SerSetReceiveHandler(uint16_t port, SerHook hook);
void SerSetDtr(uint16_t port, bool on);
void SerSetRts(uint16_t port, bool on);
uint8_t SerLineStatus(uint16_t port);  // as the handler last read it
uint8_t SerModemStatus(uint16_t port);
uint16_t SerInstalledCount();
uint16_t SerBase(uint16_t port); // 0 for a port not valid
uint32_t SerTicks();             // the core's time base: BIOS clock ticks (about 18.2 a second)

void SerReset(); // tests: the core as at program start (does not touch the UARTs)
