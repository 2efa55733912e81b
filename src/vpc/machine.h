// Internal contracts between the parts of the virtual PC (not for the program above it).
#pragma once

#include <cstdint>

namespace vpc {

// Time base: virtual nanoseconds since boot, TAVO_TIME_SCALE applied. Everything that
// measures time in the machine (PIT, clocks, ticks, UART character times) reads this.
uint64_t VirtualNanos();
// Sleeps until the virtual clock has advanced by about this much (device threads only).
void SleepVirtualNanos(uint64_t nanos);

// COM ports: built from TAVO_COM1..4 at boot. baseWords receives the BIOS data-area word
// of each port (0 for a port whose cable is `none`). Maps the UARTs onto the port bus.
void SetupComPorts(uint16_t baseWords[4]);
// Restores real serial devices to the settings found at open; safe to call twice and
// from the exit path (also on SIGTERM and SIGHUP).
void ShutdownComPorts();

} // namespace vpc
