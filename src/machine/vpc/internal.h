// Shared between the core parts of the virtual PC (bus, interrupts, timer, DOS, console,
// files, boot). Not for the program above it, nor for the device models.
#pragma once

#include <cstdint>

namespace vpc::core {

// Boot-time configuration read from TAVO_* (the machine's "BIOS setup").
enum class PitMode { Square, Rate };
struct Setup {
    double timeScale = 1.0;
    PitMode pitMode = PitMode::Square;
    uint32_t dosFreeBytes = 614400;
    int hostProfile = 0; // index into the host profile table (dos)
};
Setup& CurrentSetup();
// From the environment; with `complain`, says on standard error what it ignores.
void ReadSetup(bool complain);

// The machine is off until a program boots it (Boot) or a test powers it on (ResetForTests).
// The port bus and the DOS and BIOS calls end the process with a clear word when it is off,
// rather than leaving a busy-wait on a silent timer to hang.
void RequireOn();

// Each part's power-on state.
void ResetBus();
void ResetInterrupts(); // PIC pair, vectors, CPU released; maps 0x20/0x21, 0xA0/0xA1
void ResetTimer();      // PIT and port 0x61, 0x70; maps them
void ResetClock();      // time base restarts at 0, time of day taken from the host
void ResetDos();        // memory pool, break flag
int FindHostProfile(const char* name); // -1 when there is no such profile
bool BreakCheckingOn();
void ResetSignals();    // handlers back to default, no break pending
void ResetFiles();      // closes whatever is open

// The watch thread, once per process: it ends the process on a signal from outside (restoring
// the host first), and serves the machine while the program is away from it.
void StartWatch();
void InstallHostSignalHandlers(); // SIGINT marks a break; the other ending signals restore and die
// On the watch thread, for a signal from outside that ends the process: restores and dies of it.
[[noreturn]] void EndOnSignal(int signal);
// Async-signal-safe: hands the signal to the watch thread.
void PassSignalToWatch(int signal);

// True when the calling thread is the main line and holds the virtual CPU (cli).
bool MainHoldsCpu();
// True on a thread while it runs an interrupt handler.
bool InInterruptHandler();
// The main line is the thread that booted the machine.
bool OnMainLine();
void SetMainLine();
// The watch thread.
bool OnWatch();

// Where a DOS program can be interrupted and ours looks: a port access done, a DOS or BIOS
// call, an sti, the end of a pause. On the main line, outside a cli section and a handler, the
// handlers of deliverable requests run here.
void InterruptPoint();
// Runs the handlers of deliverable requests on the calling thread while the CPU is free (the
// watch, for a program that is away).
void DeliverInterrupts();

uint32_t EventCount();
// The loop's wait: sleeps at most realNanos unless the event count is no longer `seen`, and
// less when a device has work due sooner, or a descriptor the loop watches (or inputFd, when
// given) becomes ready; then serves the devices. Hands pending device output to the cables
// first (the caller is about to wait for an answer). True when inputFd is ready.
bool WaitForEvent(uint32_t seen, uint64_t realNanos, int inputFd = -1);

// A port read after a while in which no wait looked at the descriptors: looks now, and serves
// the devices whose descriptors are ready.
void LookIfStale();

// Hands every device's held-back output to its cable (before a wait, at the end of a handler).
void FlushDeviceOutput();
uint64_t NextDeviceDue();

// A port read that found the device idle: costs a short sleep, as an ISA read costs time.
// Inside a cli section the sleep is owed and paid when interrupts are enabled again, so
// that a handler is not held off by it.
void IoPause(uint32_t micros);
// A read of a device whose value changes only with an event or at its due time found nothing
// new: the program sleeps until something could change what it sees (an event, a descriptor,
// a device's due time), or the clock it reads changes (WatchClock). Owed inside cli, as above.
void EventPause();
// The program read a clock whose value changes next in realNanos: its next pause for an event
// ends then at the latest.
void WatchClock(uint64_t realNanos);
void PayOwedPause();
// A clock or timer read in a busy-wait: after freeReads back-to-back reads (less than a
// millisecond apart) each further read pays pauseMicros (shortened by a faster time scale),
// as a read costs time on the real machine; pauseMicros 0: it waits for the clock to change
// (EventPause). A stepped test clock pays nothing.
struct BusyWaitMeter {
    uint64_t lastRealNanos = 0;
    int run = 0;
};
void BusyWaitCost(BusyWaitMeter& meter, int freeReads, double pauseMicros);
// Called when the main line enables interrupts again: pays owed pauses, hands a pending
// break to the program.
void OnInterruptsEnabled();

// The break (Ctrl-C) check made by every DOS call, console call and clock read.
void PollBreak();
// Port accesses: a break met inside one waits for its end.
bool InPortAccess();
void AfterPortAccess();
bool BreakPending();

// Ends the terminal's line when the program's last output to it did not.
void EndTerminalLine();
// Puts the terminal back as it was found (keyboard raw mode off).
void RestoreTerminal();
// Everything the exit path restores: files, serial devices, terminal.
void RestoreHost();
// errno of the first write to standard output that failed; 0 while all got through.
int StdoutFailure();
// The same from another thread while the main line runs on: files are flushed, not closed.
void RestoreHostOnSignal();
void FlushAllFiles();

// The stepped test clock is in use (busy-waits need no pauses then).
bool ClockIsStepped();
// Host wall clock now, in nanoseconds since the epoch, on the virtual time line.
int64_t VirtualEpochNanos();
// PIT input clocks since power-on, from the time base.
uint64_t PitClocks();
// PIT input clocks of the time of day at power-on (since local midnight).
uint64_t PitClocksAtMidnightOffset();

} // namespace vpc::core
