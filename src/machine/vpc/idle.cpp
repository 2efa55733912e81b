// What a busy-wait costs the host. A program that polls a port or the clock gets a pause now
// and then, as an ISA read costs time; the pause ends early when something happens that the
// program may be waiting for (an interrupt handler ran, a device changed state, a break), and
// it never sleeps past the moment a device has work due, which the pausing thread then does
// itself. An idle wait therefore costs a few wake-ups a millisecond, an awaited character
// none of its time.
#include "vpc/internal.h"
#include "vpc/machine.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <sched.h>
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vpc {
namespace {

constexpr uint64_t kNever = ~uint64_t{0};
constexpr int kMaxTimedDevices = 8;
constexpr uint64_t kSpinBelowNanos = 30000;

struct Idle {
    std::atomic<uint32_t> events{0};
    std::atomic<int> sleepers{0};
    std::array<std::atomic<TimedDevice*>, kMaxTimedDevices> devices{};
    std::atomic<int> readers{0}; // threads walking the device list
};

// Constant-initialized: a signal handler may be the first to use it (no allocation, no guard),
// and with nothing to destroy, device threads may still signal at exit.
constinit Idle theIdle{};
Idle& TheIdle() { return theIdle; }

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec& until) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected,
              &until, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr,
              nullptr, 0);
}

// The host's default timer slack (50 µs) would make every short pause that much longer.
thread_local bool slackSet = false;
void TightTimers() {
    if (slackSet) return;
    slackSet = true;
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

struct Walk {
    Walk() { TheIdle().readers.fetch_add(1); }
    ~Walk() { TheIdle().readers.fetch_sub(1); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
};

} // namespace

void SignalEvent() {
    Idle& idle = TheIdle();
    idle.events.fetch_add(1);
    if (idle.sleepers.load() > 0) FutexWakeAll(idle.events);
}

void RegisterTimedDevice(TimedDevice* device) {
    for (auto& slot : TheIdle().devices) {
        TimedDevice* empty = nullptr;
        if (slot.compare_exchange_strong(empty, device)) return;
    }
}

void UnregisterTimedDevice(TimedDevice* device) {
    Idle& idle = TheIdle();
    for (auto& slot : idle.devices) {
        TimedDevice* mine = device;
        slot.compare_exchange_strong(mine, nullptr);
    }
    // A thread may still be inside one of the device's members: the device outlives it.
    while (idle.readers.load() != 0) ::sched_yield();
}

namespace core {

uint32_t EventCount() { return TheIdle().events.load(); }

void FlushDeviceOutput() {
    Walk walk;
    for (auto& slot : TheIdle().devices) {
        TimedDevice* d = slot.load(std::memory_order_acquire);
        if (d != nullptr && d->OutputPending()) d->FlushOutput();
    }
}

uint64_t NextDeviceDue() {
    Walk walk;
    uint64_t due = kNever;
    for (auto& slot : TheIdle().devices) {
        TimedDevice* d = slot.load(std::memory_order_acquire);
        if (d == nullptr) continue;
        uint64_t t = d->NextDue();
        if (t < due) due = t;
    }
    return due;
}

void ServiceDueDevices() {
    Walk walk;
    const uint64_t now = VirtualNanos();
    for (auto& slot : TheIdle().devices) {
        TimedDevice* d = slot.load(std::memory_order_acquire);
        if (d != nullptr && d->NextDue() <= now) d->ServiceDue();
    }
}

void WaitForEvent(uint32_t seen, uint64_t realNanos) {
    TightTimers();
    FlushDeviceOutput();
    Idle& idle = TheIdle();
    // A device's work falls due within the pause: wake for it (virtual time, scaled).
    const uint64_t due = NextDeviceDue();
    bool forDevice = false;
    if (due != kNever && !ClockIsStepped()) {
        const uint64_t now = VirtualNanos();
        const double scale = CurrentSetup().timeScale;
        const uint64_t untilDue = due > now ? static_cast<uint64_t>(static_cast<double>(due - now) / scale) : 0;
        if (untilDue <= realNanos) {
            realNanos = untilDue;
            forDevice = true;
        }
    }
    if (forDevice && realNanos < kSpinBelowNanos) {
        // A sleep would overshoot by more than is left (a timer wake-up on a virtual machine
        // comes tens of microseconds late): at the fast card's rates that loses a character.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t end = static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec) + realNanos;
        for (;;) {
            if (idle.events.load() != seen) break;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec) >= end) break;
        }
        realNanos = 0;
    }
    if (realNanos > 0) {
        timespec until{};
        ::clock_gettime(CLOCK_MONOTONIC, &until);
        uint64_t ns = static_cast<uint64_t>(until.tv_nsec) + realNanos;
        until.tv_sec += static_cast<time_t>(ns / 1000000000ULL);
        until.tv_nsec = static_cast<long>(ns % 1000000000ULL);
        idle.sleepers.fetch_add(1);
        // Nothing is slept when the count moved since the caller looked (the futex compares).
        FutexWait(idle.events, seen, until);
        idle.sleepers.fetch_sub(1);
    }
    if (forDevice) ServiceDueDevices();
}

} // namespace core
} // namespace vpc
