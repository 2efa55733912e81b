// The one time base of the machine and what reads it: the run-time clock, the time of day,
// and the BIOS tick counter (INT 1Ah, 40:6Ch).
#include "vpc/internal.h"
#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace vpc {
namespace {

constexpr uint64_t kNanosPerSecond = 1000000000ULL;
constexpr uint64_t kPitHz = 1193182;
constexpr uint64_t kTicksPerDay = 0x1800B0; // BIOS ticks from midnight to midnight

struct TimeBase {
    std::atomic<int64_t> realStart{0};    // steady clock at power-on (or at a switch of mode)
    std::atomic<uint64_t> virtualAtStart{0};
    std::atomic<double> scale{1.0};
    std::atomic<uint64_t> step{0};        // stepped test clock when not 0
    std::atomic<uint64_t> stepped{0};
    int64_t epochNanosAtPowerOn = 0;      // host wall clock at power-on
    uint64_t todClocksAtPowerOn = 0;      // PIT clocks since local midnight at power-on
    std::atomic<uint64_t> reportedDays{0}; // for the midnight flag of INT 1Ah
};

TimeBase& Tb() {
    static TimeBase* tb = new TimeBase; // never destroyed: the watch may read it at exit
    return *tb;
}

int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t RealModeNanos(const TimeBase& tb) {
    int64_t elapsed = SteadyNow() - tb.realStart.load(std::memory_order_relaxed);
    if (elapsed < 0) elapsed = 0;
    return tb.virtualAtStart.load(std::memory_order_relaxed) +
           static_cast<uint64_t>(static_cast<double>(elapsed) * tb.scale.load(std::memory_order_relaxed));
}

// The clock as it stands, without advancing a stepped clock.
uint64_t PeekNanos() {
    TimeBase& tb = Tb();
    if (tb.step.load(std::memory_order_relaxed) != 0) return tb.stepped.load();
    return RealModeNanos(tb);
}

uint64_t NanosToPitClocks(uint64_t ns) {
    return (ns / kNanosPerSecond) * kPitHz + (ns % kNanosPerSecond) * kPitHz / kNanosPerSecond;
}

uint64_t TodClocksNow() {
    return Tb().todClocksAtPowerOn + core::PitClocks();
}

time_t VirtualEpochSeconds() {
    return static_cast<time_t>(core::VirtualEpochNanos() / static_cast<int64_t>(kNanosPerSecond));
}

} // namespace

uint64_t VirtualNanos() {
    TimeBase& tb = Tb();
    uint64_t step = tb.step.load(std::memory_order_relaxed);
    if (step != 0) return tb.stepped.fetch_add(step) + step;
    return RealModeNanos(tb);
}

uint64_t VirtualToRealNanos(uint64_t nanos) {
    return static_cast<uint64_t>(static_cast<double>(nanos) / Tb().scale.load());
}

bool VirtualClockStepped() { return Tb().step.load(std::memory_order_relaxed) != 0; }

void UseSteppedClockForTests(uint64_t stepNanos) {
    TimeBase& tb = Tb();
    uint64_t now = PeekNanos();
    if (stepNanos != 0) {
        tb.stepped.store(now);
    } else {
        tb.virtualAtStart.store(now);
        tb.realStart.store(SteadyNow());
    }
    tb.step.store(stepNanos);
}

namespace core {

uint64_t PitClocks() { return NanosToPitClocks(VirtualNanos()); }

uint64_t PitClocksAtMidnightOffset() { return Tb().todClocksAtPowerOn; }

int64_t VirtualEpochNanos() {
    return Tb().epochNanosAtPowerOn + static_cast<int64_t>(VirtualNanos());
}

bool ClockIsStepped() { return Tb().step.load(std::memory_order_relaxed) != 0; }

void ResetClock() {
    TimeBase& tb = Tb();
    tb.step.store(0);
    tb.stepped.store(0);
    tb.scale.store(CurrentSetup().timeScale);
    tb.virtualAtStart.store(0);
    tb.realStart.store(SteadyNow());
    auto wall = std::chrono::system_clock::now();
    tb.epochNanosAtPowerOn =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
    time_t secs = static_cast<time_t>(tb.epochNanosAtPowerOn / static_cast<int64_t>(kNanosPerSecond));
    uint64_t subNanos = static_cast<uint64_t>(tb.epochNanosAtPowerOn % static_cast<int64_t>(kNanosPerSecond));
    struct tm local {};
    localtime_r(&secs, &local);
    uint64_t secondsOfDay = static_cast<uint64_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    tb.todClocksAtPowerOn = secondsOfDay * kPitHz + subNanos * kPitHz / kNanosPerSecond;
    tb.reportedDays.store(0);
}

void BusyWaitCost(BusyWaitMeter& meter, int freeReads, double pauseMicros) {
    // Reading the time lets time pass: what a device holds back until then goes on.
    FlushDeviceOutput();
    if (ClockIsStepped()) return;
    constexpr uint64_t kTightNanos = 1000000;
    constexpr double kMinPauseMicros = 5.0;
    const uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::steady_clock::now().time_since_epoch())
                                                   .count());
    meter.run = now - meter.lastRealNanos < kTightNanos ? meter.run + 1 : 0;
    meter.lastRealNanos = now;
    if (meter.run < freeReads) return;
    if (pauseMicros <= 0) {
        EventPause();
        return;
    }
    const double pause = pauseMicros / CurrentSetup().timeScale;
    IoPause(static_cast<uint32_t>(pause < kMinPauseMicros ? kMinPauseMicros : pause));
}

} // namespace core

namespace {

// A program that waits by reading the clock in a loop (a receive time-out, say) would burn a
// whole core: after the first reads of a run (a check that finds its byte at once is not slowed
// down) it sleeps until the millisecond changes, or an event comes.
constexpr int kFreeClockReads = 4;
constexpr uint64_t kNanosPerMs = 1000000ULL;
thread_local core::BusyWaitMeter clockMeter;

} // namespace

uint32_t ClockMs() {
    core::PollBreak();
    core::BusyWaitCost(clockMeter, kFreeClockReads, 0.0);
    const uint64_t now = VirtualNanos();
    if (!core::ClockIsStepped()) core::WatchClock(VirtualToRealNanos(kNanosPerMs - now % kNanosPerMs));
    return static_cast<uint32_t>(now / kNanosPerMs);
}

int64_t TimeSeconds() {
    core::PollBreak();
    return static_cast<int64_t>(VirtualEpochSeconds());
}

DateTime LocalDateTime() {
    core::PollBreak();
    time_t secs = VirtualEpochSeconds();
    struct tm local {};
    localtime_r(&secs, &local);
    return DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec};
}

// The BIOS counts one tick per run of counter 0 through its 65536 counts.
uint32_t BiosTicks() {
    core::PollBreak();
    return static_cast<uint32_t>((TodClocksNow() / 65536) % kTicksPerDay);
}

void Int1A(Regs& r) {
    core::RequireOn();
    core::InterruptPoint();
    core::PollBreak();
    if (r.ah() != 0) {
        r.carry = true;
        return;
    }
    uint64_t ticksTotal = TodClocksNow() / 65536;
    uint64_t days = ticksTotal / kTicksPerDay;
    uint64_t ticks = ticksTotal % kTicksPerDay;
    uint64_t before = Tb().reportedDays.exchange(days);
    r.ax = (days > before) ? 1 : 0; // AL: midnight has passed since the last read
    r.cx = static_cast<uint16_t>(ticks >> 16);
    r.dx = static_cast<uint16_t>(ticks & 0xFFFF);
    r.carry = false;
}

} // namespace vpc
