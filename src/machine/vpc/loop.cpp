// The machine's loop: the one place that owns the machine's time and its host descriptors. The
// devices are passive: the loop hands them what falls due (a character's stop bit, a time-out)
// and what their descriptors bring, and they change state only then or when the program touches
// a port. It runs on the thread that waits: the program's own, in its pauses, which sleep until
// a descriptor is ready, a device has work due or an event ends them; and the watch's while the
// program is away from the machine (it computes, or blocks in a call of the host outside it), so
// that a line keeps going and interrupts keep coming as they would on the real machine. The
// watch also ends the process on a signal from outside, restoring the host first. It is a
// thread because nothing else can act while the program is away: a timer signal would have to
// serve the line inside its handler, which may take neither the devices' locks nor the host's.
#include "vpc/internal.h"
#include "vpc/machine.h"

#include <array>
#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace vpc {
namespace {

constexpr uint64_t kNever = ~uint64_t{0};
constexpr int kMaxTimedDevices = 8;
constexpr uint64_t kSpinBelowNanos = 30000;
// The program counts as away once it has not touched the machine for one look of the watch;
// while it is, the watch looks this often whether it is back. Each look is a wake-up of the
// watch while the program works: a look costs the host about as much as one of the program's
// pauses.
constexpr uint64_t kAwayLookNanos = 5000000;
// A wait of the program that lasts this many looks lets the watch sleep until the wait ends.
constexpr int kLooksBeforeParking = 10;
// A program found waiting at this many looks in a row mostly waits, and serves the machine
// itself: the watch then looks only this often.
constexpr int kWaitingLooksBeforeSlowLooks = 3;
constexpr uint64_t kSlowLookNanos = 50000000;
// A descriptor that reports a hang-up stays readable for ever: it is left out this long.
constexpr uint64_t kHungUpNanos = 1000000;
// A port read this long after the loop last looked at the descriptors looks first: a program
// that reads a status once, after a while without a wait, sees the line as it is.
constexpr uint64_t kStaleNanos = 50000;

struct Loop {
    std::atomic<uint32_t> events{0};
    std::atomic<int> sleepers{0}; // threads in a wait that watches wakeFd
    std::array<std::atomic<TimedDevice*>, kMaxTimedDevices> devices{};
    std::array<std::atomic<uint64_t>, kMaxTimedDevices> hungUntil{}; // steady nanoseconds
    std::atomic<int> readers{0}; // threads walking the device list
    std::atomic<uint64_t> activity{0};      // the program touched the machine
    std::atomic<bool> programWaiting{false}; // the program waits in the loop itself
    std::atomic<uint64_t> awayAt{kNever};    // the activity count at which the watch found it away
    std::atomic<bool> watchParked{false};
    std::atomic<uint64_t> lastLook{0}; // Ticks() when the descriptors were last looked at
    uint64_t staleTicks = 0;
    int wakeFd = -1;  // SignalEvent ends a wait at once
    int watchFd = -1; // the program's wait ended: a parked watch looks again
    int signalPipe[2] = {-1, -1};
};

// Constant-initialized: a signal handler may be the first to use it (no allocation, no guard),
// and with nothing to destroy, the watch may still run at exit.
constinit Loop theLoop{};

thread_local bool onWatch = false;

// The host's default timer slack (50 µs) would make every short pause that much longer.
thread_local bool slackSet = false;
void TightTimers() {
    if (slackSet) return;
    slackSet = true;
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

uint64_t SteadyNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// A cheap clock for the look-before-read: the time-stamp counter, which the host's clock runs on.
uint64_t Ticks() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    return SteadyNanos();
#endif
}

uint64_t TicksFor(uint64_t nanos) {
#if defined(__x86_64__) || defined(__i386__)
    const uint64_t n0 = SteadyNanos(), t0 = Ticks();
    uint64_t n1 = n0;
    while (n1 - n0 < 200000) n1 = SteadyNanos();
    const uint64_t t1 = Ticks();
    return static_cast<uint64_t>(static_cast<double>(nanos) * static_cast<double>(t1 - t0) /
                                 static_cast<double>(n1 - n0));
#else
    return nanos;
#endif
}

timespec Span(uint64_t nanos) {
    return timespec{static_cast<time_t>(nanos / 1000000000ULL), static_cast<long>(nanos % 1000000000ULL)};
}

void Poke(int fd) {
    if (fd < 0) return;
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void Drain(int fd) {
    uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}

struct Walk {
    Walk() { theLoop.readers.fetch_add(1); }
    ~Walk() { theLoop.readers.fetch_sub(1); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
};

// The descriptors of one wait: the wake-up, the caller's own ones, then the devices'.
struct PollSet {
    static constexpr int kMax = 3 + kMaxTimedDevices;
    pollfd fds[kMax] = {};
    int device[kMax] = {}; // slot of the device a descriptor belongs to, -1 for none
    int count = 0;

    void Add(int fd, short events, int slot) {
        fds[count] = pollfd{fd, events, 0};
        device[count] = slot;
        ++count;
    }
    void AddDevices() {
        const uint64_t now = SteadyNanos();
        for (int slot = 0; slot < kMaxTimedDevices; ++slot) {
            TimedDevice* d = theLoop.devices[slot].load(std::memory_order_acquire);
            if (d == nullptr || theLoop.hungUntil[slot].load(std::memory_order_relaxed) > now) continue;
            short events = 0;
            const int fd = d->WatchFd(events);
            if (fd >= 0 && events != 0) Add(fd, events, slot);
        }
    }
};

// Serves every device whose descriptor is ready or whose work is due; away: all of them.
void ServeDevices(const PollSet& set, bool away) {
    Walk walk;
    short revents[kMaxTimedDevices] = {};
    for (int i = 0; i < set.count; ++i) {
        if (set.device[i] >= 0) revents[set.device[i]] = set.fds[i].revents;
    }
    uint64_t now = 0;
    bool haveNow = false;
    for (int slot = 0; slot < kMaxTimedDevices; ++slot) {
        TimedDevice* d = theLoop.devices[slot].load(std::memory_order_acquire);
        if (d == nullptr) continue;
        bool due = false;
        if (const uint64_t at = d->NextDue(); at != kNever) {
            if (!haveNow) now = VirtualNanos(); // only when needed: a stepped test clock moves with reads
            haveNow = true;
            due = at <= now;
        }
        if (revents[slot] == 0 && !due && !away) continue;
        d->Serve(revents[slot]);
        if (revents[slot] & (POLLHUP | POLLERR | POLLNVAL))
            theLoop.hungUntil[slot].store(SteadyNanos() + kHungUpNanos, std::memory_order_relaxed);
    }
}

// Real nanoseconds until the next device work, capped at `cap`; `forDevice` when that is what
// ends the wait.
uint64_t UntilDue(uint64_t cap, bool& forDevice) {
    forDevice = false;
    const uint64_t due = core::NextDeviceDue();
    if (due == kNever || VirtualClockStepped()) return cap;
    const uint64_t now = VirtualNanos();
    const uint64_t untilDue = due > now ? VirtualToRealNanos(due - now) : 0;
    if (untilDue > cap) return cap;
    forDevice = true;
    return untilDue;
}

// A sleep would overshoot by more than is left (a timer wake-up on a virtual machine comes tens
// of microseconds late): at the fast card's rates that loses a character. Watches instead.
void SpinFor(uint64_t nanos, uint32_t seen) {
    const uint64_t end = SteadyNanos() + nanos;
    while (theLoop.events.load() == seen && SteadyNanos() < end) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// ------------------------------------------------------------------ the watch

bool TakeSignal() {
    unsigned char b = 0;
    const ssize_t n = ::read(theLoop.signalPipe[0], &b, 1);
    if (n == 1) core::EndOnSignal(b);
    return n == 0; // the pipe was closed: no more signals come
}

// While the program is away: the loop runs here, until the program is back.
void ServeWhileAway(uint64_t seenActivity) {
    Loop& l = theLoop;
    l.awayAt.store(seenActivity);
    bool first = true;
    uint32_t seenEvents = l.events.load();
    while (l.activity.load() == seenActivity && !l.programWaiting.load()) {
        PollSet set;
        set.Add(l.wakeFd, POLLIN, -1);
        set.Add(l.signalPipe[0], POLLIN, -1);
        set.AddDevices();
        bool forDevice = false;
        const uint64_t wait = first ? 0 : UntilDue(kAwayLookNanos, forDevice);
        first = false;
        l.sleepers.fetch_add(1);
        const uint32_t events = l.events.load();
        const timespec ts = Span(events != seenEvents ? 0 : wait);
        seenEvents = events;
        ::ppoll(set.fds, static_cast<nfds_t>(set.count), &ts, nullptr);
        l.lastLook.store(Ticks(), std::memory_order_relaxed);
        l.sleepers.fetch_sub(1);
        if (set.fds[0].revents & POLLIN) Drain(l.wakeFd);
        if (set.fds[1].revents & POLLIN) TakeSignal();
        ServeDevices(set, true);
        core::DeliverInterrupts();
    }
    l.awayAt.store(kNever);
}

void WatchMain() {
    onWatch = true;
    TightTimers();
    Loop& l = theLoop;
    uint64_t seen = l.activity.load();
    int sameWaitLooks = 0; // looks that found the program in the same wait
    int waitingLooks = 0;  // looks that found it waiting
    for (;;) {
        bool park = sameWaitLooks >= kLooksBeforeParking;
        if (park) {
            l.watchParked.store(true);
            park = l.programWaiting.load(); // the wait may have ended meanwhile
        }
        pollfd fds[2] = {{l.signalPipe[0], POLLIN, 0}, {l.watchFd, POLLIN, 0}};
        const timespec look = Span(waitingLooks >= kWaitingLooksBeforeSlowLooks ? kSlowLookNanos : kAwayLookNanos);
        ::ppoll(fds, 2, park ? nullptr : &look, nullptr);
        l.watchParked.store(false);
        if (fds[1].revents & POLLIN) Drain(l.watchFd);
        if ((fds[0].revents & POLLIN) && TakeSignal()) return;
        // Away: the program has not touched the machine since the last look, nor waits in it.
        const uint64_t activity = l.activity.load();
        const bool waiting = l.programWaiting.load();
        if (!waiting && activity == seen) {
            ServeWhileAway(activity);
            sameWaitLooks = 0;
            waitingLooks = 0;
        } else {
            sameWaitLooks = waiting && activity == seen ? sameWaitLooks + 1 : 0;
            waitingLooks = waiting ? waitingLooks + 1 : 0;
        }
        seen = l.activity.load();
    }
}

} // namespace

void SignalEvent() {
    Loop& l = theLoop;
    l.events.fetch_add(1);
    if (l.sleepers.load() > 0) Poke(l.wakeFd);
}

void NoteProgramActivity() {
    // One writer, the program: no locked add on every port access.
    std::atomic<uint64_t>& activity = theLoop.activity;
    if (!onWatch) activity.store(activity.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

bool ProgramAway() {
    const Loop& l = theLoop;
    return onWatch && l.awayAt.load() == l.activity.load() && !l.programWaiting.load();
}

void RegisterTimedDevice(TimedDevice* device) {
    for (int slot = 0; slot < kMaxTimedDevices; ++slot) {
        TimedDevice* empty = nullptr;
        if (theLoop.devices[slot].compare_exchange_strong(empty, device)) {
            theLoop.hungUntil[slot].store(0);
            return;
        }
    }
}

void UnregisterTimedDevice(TimedDevice* device) {
    Loop& l = theLoop;
    for (auto& slot : l.devices) {
        TimedDevice* mine = device;
        slot.compare_exchange_strong(mine, nullptr);
    }
    // A thread may still be inside one of the device's members: the device outlives it.
    while (l.readers.load() != 0) ::sched_yield();
}

namespace core {

bool OnWatch() { return onWatch; }

void PassSignalToWatch(int signal) {
    unsigned char b = static_cast<unsigned char>(signal);
    (void)!::write(theLoop.signalPipe[1], &b, 1);
}

void StartWatch() {
    Loop& l = theLoop;
    if (l.wakeFd >= 0) return;
    l.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    l.watchFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (::pipe2(l.signalPipe, O_CLOEXEC) != 0) l.signalPipe[0] = l.signalPipe[1] = -1;
    l.staleTicks = TicksFor(kStaleNanos);
    std::thread(WatchMain).detach();
}

void LookIfStale() {
    Loop& l = theLoop;
    if (Ticks() - l.lastLook.load(std::memory_order_relaxed) < l.staleTicks) return;
    l.lastLook.store(Ticks(), std::memory_order_relaxed);
    PollSet set;
    set.AddDevices();
    if (set.count == 0) return;
    const timespec now{0, 0};
    if (::ppoll(set.fds, static_cast<nfds_t>(set.count), &now, nullptr) > 0) ServeDevices(set, false);
}

uint32_t EventCount() { return theLoop.events.load(); }

void FlushDeviceOutput() {
    Walk walk;
    for (auto& slot : theLoop.devices) {
        TimedDevice* d = slot.load(std::memory_order_acquire);
        if (d != nullptr && d->OutputPending()) d->FlushOutput();
    }
}

uint64_t NextDeviceDue() {
    Walk walk;
    uint64_t due = kNever;
    for (auto& slot : theLoop.devices) {
        TimedDevice* d = slot.load(std::memory_order_acquire);
        if (d == nullptr) continue;
        uint64_t t = d->NextDue();
        if (t < due) due = t;
    }
    return due;
}

bool WaitForEvent(uint32_t seen, uint64_t realNanos, int inputFd) {
    TightTimers();
    FlushDeviceOutput();
    Loop& l = theLoop;
    PollSet set;
    set.Add(l.wakeFd, POLLIN, -1);
    if (inputFd >= 0) set.Add(inputFd, POLLIN, -1);
    set.AddDevices();
    bool forDevice = false;
    uint64_t wait = UntilDue(realNanos, forDevice);
    if (forDevice && wait < kSpinBelowNanos) {
        SpinFor(wait, seen);
        wait = 0;
    }
    const bool program = !onWatch;
    if (program) {
        NoteProgramActivity();
        l.programWaiting.store(true);
    }
    l.sleepers.fetch_add(1);
    // Nothing is slept when the count moved since the caller looked.
    const timespec ts = Span(l.events.load() != seen ? 0 : wait);
    ::ppoll(set.fds, static_cast<nfds_t>(set.count), &ts, nullptr);
    l.lastLook.store(Ticks(), std::memory_order_relaxed);
    l.sleepers.fetch_sub(1);
    if (program) {
        l.programWaiting.store(false);
        if (l.watchParked.load()) Poke(l.watchFd);
    }
    if (set.fds[0].revents & POLLIN) Drain(l.wakeFd);
    const bool inputReady = inputFd >= 0 && set.fds[1].revents != 0;
    ServeDevices(set, false);
    InterruptPoint();
    return inputReady;
}

} // namespace core
} // namespace vpc
