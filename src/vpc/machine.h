// Internal contracts between the parts of the virtual PC (not for the program above it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vpc {

// Time base: virtual nanoseconds since boot, TAVO_TIME_SCALE applied. Everything that
// measures time in the machine (PIT, clocks, ticks, UART character times) reads this.
uint64_t VirtualNanos();
// Sleeps until the virtual clock has advanced by about this much (device threads only).
void SleepVirtualNanos(uint64_t nanos);
// Tests: the clock advances by stepNanos at every read of VirtualNanos instead of following
// real time, so that a busy-wait on the PIT is deterministic; 0 goes back to real time.
// ResetForTests goes back to real time.
void UseSteppedClockForTests(uint64_t stepNanos);

// COM ports: built from TAVO_COM1..4 at boot. baseWords receives the BIOS data-area word
// of each port (0 for a port whose cable is `none`). Maps the UARTs onto the port bus.
void SetupComPorts(uint16_t baseWords[4]);
// Restores real serial devices to the settings found at open; safe to call twice and
// from the exit path (also on SIGTERM and SIGHUP).
void ShutdownComPorts();

// Console: code page 437 bytes as UTF-8, as a UTF-8 terminal is sent them. Bytes below 0x80
// pass unchanged (control codes stay control codes: CR, LF, ESC sequences).
std::string Cp437ToUtf8(const char* bytes, size_t count);

} // namespace vpc
