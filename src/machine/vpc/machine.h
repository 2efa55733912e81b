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
// Real time that a span of virtual time takes (TAVO_TIME_SCALE).
uint64_t VirtualToRealNanos(uint64_t nanos);
// The stepped test clock is in use (the clock moves with reads, not with real time).
bool VirtualClockStepped();
// Tests: the clock advances by stepNanos at every read of VirtualNanos instead of following
// real time, so that a busy-wait on the PIT is deterministic; 0 goes back to real time.
// ResetForTests goes back to real time.
void UseSteppedClockForTests(uint64_t stepNanos);

// Something a busy-waiting program may be waiting for happened (an interrupt handler ran, a
// device changed state, a break arrived): pauses end early. Safe from any thread and from a
// signal handler.
void SignalEvent();

// Device threads: requests this thread raises are delivered by DeliverPendingInterrupts, which
// the thread calls once it holds no device lock, rather than by the IRQ thread.
void DeliverOwnInterrupts();
// Runs the handlers of deliverable requests on the calling thread (it holds the virtual CPU
// meanwhile); a request it cannot take now is left to the IRQ thread.
void DeliverPendingInterrupts();

// Called by a device inside a port read: the value read changes only with an event
// (SignalEvent) or at the device's due time, so a program polling it may pause at once.
void ReadIsEventDriven();

// A device with work at set moments (a character's stop bit, a time-out) and output it may
// hold back to send in one piece. The thread that pauses does what is due.
class TimedDevice {
public:
    virtual ~TimedDevice() = default;
    virtual uint64_t NextDue() const = 0; // virtual nanoseconds, ~0 for nothing; lock-free
    virtual void ServiceDue() = 0;
    virtual bool OutputPending() const = 0; // lock-free
    virtual void FlushOutput() = 0;
};
void RegisterTimedDevice(TimedDevice* device);
void UnregisterTimedDevice(TimedDevice* device);

// COM ports: built from TAVO_COM1..4 at boot. baseWords receives the BIOS data-area word
// of each port (0 for a port whose cable is `none`). Maps the UARTs onto the port bus.
void SetupComPorts(uint16_t baseWords[4]);
// Restores real serial devices to the settings found at open; safe to call twice and
// from the exit path (also on a signal that ends the process).
void ShutdownComPorts();
// The cable address COM(portIndex + 1) was set up with (a device path, unix:..., none).
std::string ComPortAddress(int portIndex);

// Console: code page 437 bytes as UTF-8, as a UTF-8 terminal is sent them. Bytes below 0x80
// pass unchanged (control codes stay control codes: CR, LF, ESC sequences).
std::string Cp437ToUtf8(const char* bytes, size_t count);

} // namespace vpc
