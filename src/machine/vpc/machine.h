// Internal contracts between the parts of the virtual PC (not for the program above it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vpc {

// Time base: virtual nanoseconds since boot, TAVO_TIME_SCALE applied. Everything that
// measures time in the machine (PIT, clocks, ticks, UART character times) reads this.
uint64_t VirtualNanos();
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

// Called by a device inside a port read: the value read changes only with an event
// (SignalEvent, a descriptor the loop watches) or at the device's due time, so a program
// polling it may pause at once, until then.
void ReadIsEventDriven();

// The program touched a device directly (not through the port bus): it is not away from the
// machine (see TimedDevice::Serve).
void NoteProgramActivity();
// Inside Serve: the program has left the machine alone for a while (it computes, or waits in a
// call of the host outside the machine), and has not touched it since the loop found so.
bool ProgramAway();

// A device of the machine's loop, which owns the machine's time and its host descriptors: work
// at set moments (a character's stop bit, a time-out), a descriptor to watch, and output it may
// hold back to send in one piece. The devices are passive: the loop serves them on the thread
// that waits, the program's own in its pauses, the watch's while the program is away.
class TimedDevice {
public:
    virtual ~TimedDevice() = default;
    virtual uint64_t NextDue() const = 0; // virtual nanoseconds, ~0 for nothing; lock-free
    // The host descriptor to watch and for which poll events; -1 for none. Lock-free.
    virtual int WatchFd(short& events) const { (void)events; return -1; }
    // Does what is due by now and what the descriptor's events (revents; 0: none) call for.
    virtual void Serve(short revents) = 0;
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
