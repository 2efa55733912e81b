// The virtual CPU's interrupt side: the 8259 pair, the vector table, cli/sti as holding the
// CPU. Handlers run on the program's own thread where it can be interrupted (a port access done,
// a DOS or BIOS call, an sti, a pause), and on the watch while the program is away.
#include "pcports/pcports.h"
#include "vpc/internal.h"
#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vpc {
namespace {

// 8259 command and status bits.
constexpr uint8_t PIC_ICW1 = 0x10;      // a write to the even port with this bit starts init
constexpr uint8_t PIC_ICW1_IC4 = 0x01;  // ICW4 follows
constexpr uint8_t PIC_ICW1_SNGL = 0x02; // single PIC: no ICW3
constexpr uint8_t PIC_OCW3 = 0x08;
constexpr uint8_t PIC_OCW3_RR = 0x02;   // read register command
constexpr uint8_t PIC_OCW3_RIS = 0x01;  // ... of the in-service register
constexpr uint8_t PIC_OCW2_SL = 0x40;   // specific: level in bits 0..2
constexpr int kCascadeInput = 2;         // the slave's output on the master

struct Pic8259 {
    uint8_t imr = 0xFF;
    uint8_t irr = 0;
    uint8_t isr = 0;
    uint8_t vectorBase = 0;
    bool readIsr = false;
    int initStep = 0; // 0: operating; 2, 3, 4: the ICW expected next
    bool needIcw3 = false;
    bool needIcw4 = false;

    void PowerOn(uint8_t base, uint8_t mask) {
        *this = Pic8259{};
        vectorBase = base;
        imr = mask;
    }
    // The highest-priority request not masked and not held off by one in service (-1: none).
    // `extra` adds requests that are not latched here (the slave's output).
    int Pending(uint8_t extra = 0) const {
        uint8_t requests = static_cast<uint8_t>((irr | extra) & ~imr);
        for (int level = 0; level < 8; ++level) {
            if (isr & (1u << level)) return -1; // fully nested: this and lower priorities wait
            if (requests & (1u << level)) return level;
        }
        return -1;
    }
    void NonSpecificEoi() {
        for (int level = 0; level < 8; ++level) {
            if (isr & (1u << level)) {
                isr = static_cast<uint8_t>(isr & ~(1u << level));
                return;
            }
        }
    }
};

struct Machine {
    std::mutex m;
    std::condition_variable cv;
    Pic8259 master, slave;
    uint16_t lines = 0;
    std::atomic<std::thread::id> owner{};  // holds the virtual CPU; default id: nobody
    std::atomic<std::thread::id> mainLine{};
    std::atomic<bool> deliverable{false}; // Deliverable() as of the last change (set under m)
    bool handlerRunning = false;
    int mainWaiters = 0; // main-line threads waiting in cli
    std::array<std::atomic<Isr>, 256> vectors{};

    // Under m.
    bool SlaveRequests() const { return slave.Pending() >= 0; }
    bool Deliverable() const {
        return master.Pending(SlaveRequests() ? (1u << kCascadeInput) : 0) >= 0;
    }
    // Under m, after every change of the PICs: true when a request became deliverable.
    bool Changed() {
        const bool now = Deliverable();
        return now && !deliverable.exchange(now);
    }
    // Under m: acknowledges the pending request, returns its vector.
    uint8_t Acknowledge(bool& fromSlave) {
        int level = master.Pending(SlaveRequests() ? (1u << kCascadeInput) : 0);
        master.isr = static_cast<uint8_t>(master.isr | (1u << level));
        if (level == kCascadeInput && (master.irr & (1u << kCascadeInput)) == 0) {
            int s = slave.Pending();
            slave.isr = static_cast<uint8_t>(slave.isr | (1u << s));
            slave.irr = static_cast<uint8_t>(slave.irr & ~(1u << s));
            fromSlave = true;
            return static_cast<uint8_t>(slave.vectorBase + s);
        }
        master.irr = static_cast<uint8_t>(master.irr & ~(1u << level));
        fromSlave = false;
        return static_cast<uint8_t>(master.vectorBase + level);
    }
};

Machine& Mach() {
    static Machine* machine = new Machine; // never destroyed: the watch outlives main()
    return *machine;
}

thread_local bool inHandler = false;

class PicPorts : public PortDevice {
public:
    explicit PicPorts(bool slave) : slave_(slave) {}

    uint8_t Read(uint16_t port) override {
        Machine& mc = Mach();
        std::lock_guard<std::mutex> lock(mc.m);
        Pic8259& pic = slave_ ? mc.slave : mc.master;
        if (port & 1) return pic.imr;
        return pic.readIsr ? pic.isr : pic.irr;
    }

    void Write(uint16_t port, uint8_t value) override {
        Machine& mc = Mach();
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mc.m);
            Pic8259& pic = slave_ ? mc.slave : mc.master;
            if ((port & 1) == 0) {
                if (value & PIC_ICW1) {
                    pic.irr = 0;
                    pic.isr = 0;
                    pic.imr = 0;
                    pic.readIsr = false;
                    pic.needIcw3 = (value & PIC_ICW1_SNGL) == 0;
                    pic.needIcw4 = (value & PIC_ICW1_IC4) != 0;
                    pic.initStep = 2;
                } else if (value & PIC_OCW3) {
                    if (value & PIC_OCW3_RR) pic.readIsr = (value & PIC_OCW3_RIS) != 0;
                } else if (value & PIC_EOI) {
                    if (value & PIC_OCW2_SL) {
                        pic.isr = static_cast<uint8_t>(pic.isr & ~(1u << (value & 7)));
                    } else {
                        pic.NonSpecificEoi();
                    }
                }
            } else if (pic.initStep == 2) {
                pic.vectorBase = static_cast<uint8_t>(value & 0xF8);
                pic.initStep = pic.needIcw3 ? 3 : (pic.needIcw4 ? 4 : 0);
            } else if (pic.initStep == 3) {
                pic.initStep = pic.needIcw4 ? 4 : 0;
            } else if (pic.initStep == 4) {
                pic.initStep = 0;
            } else {
                pic.imr = value;
            }
            // A handler's delivering thread looks again by itself when the handler is done.
            wake = mc.Changed() && !inHandler;
        }
        if (wake) SignalEvent(); // a loop that waits for the program takes it
    }

private:
    bool slave_;
};

PicPorts& MasterPorts() {
    static auto* ports = new PicPorts(false);
    return *ports;
}
PicPorts& SlavePorts() {
    static auto* ports = new PicPorts(true);
    return *ports;
}

bool HeldBy(const Machine& mc, std::thread::id tid) { return mc.owner.load() == tid; }

// Under the lock, with the CPU free and a request deliverable: runs the handler, and returns
// with the lock held and the CPU free again.
void RunOneHandler(Machine& mc, std::unique_lock<std::mutex>& lock) {
    bool fromSlave = false;
    uint8_t vector = mc.Acknowledge(fromSlave);
    mc.deliverable.store(mc.Deliverable());
    mc.owner.store(std::this_thread::get_id());
    mc.handlerRunning = true;
    lock.unlock();
    const bool wasInHandler = inHandler;
    inHandler = true;
    Isr handler = mc.vectors[vector].load();
    if (handler != nullptr) {
        handler();
    } else {
        // No handler installed: the BIOS's default one only acknowledges.
        if (fromSlave) Out(PIC_SLAVE_CMD, PIC_EOI);
        Out(PIC_MASTER_CMD, PIC_EOI);
    }
    inHandler = wasInHandler;
    // What the handler sent goes out now; a program waiting for what it received looks again.
    core::FlushDeviceOutput();
    SignalEvent();
    lock.lock();
    mc.handlerRunning = false;
    mc.owner.store(std::thread::id());
}

// Runs the handlers of every deliverable request on this thread while the CPU is free.
void RunHandlers(Machine& mc) {
    std::unique_lock<std::mutex> lock(mc.m);
    bool ran = false;
    while (mc.owner.load() == std::thread::id() && mc.Deliverable()) {
        RunOneHandler(mc, lock);
        ran = true;
    }
    // A main line waiting in cli takes the CPU now.
    const bool wake = ran && mc.mainWaiters > 0;
    lock.unlock();
    if (wake) mc.cv.notify_all();
}

// Pauses owed by reads inside a cli section, per thread (only the main line owes any).
constexpr int kOwedReadsBeforeForcedPause = 256;
thread_local uint32_t owedPauseMicros = 0;
thread_local int owedReads = 0;

// A wait in which nothing happens pause after pause gets longer pauses, up to kMaxPauseNanos
// (a delay on the timer then ends at most that late); anything that happens ends a pause at
// once and starts the next wait short again.
constexpr uint64_t kMaxPauseNanos = 500000;
constexpr uint64_t kNewWaitNanos = 2000000; // a pause this long after the last one starts a new wait
thread_local uint32_t seenEvents = 0;
thread_local bool unseenWake = false; // the last pause ended for an event the program has not looked at
thread_local int quietPauses = 0;
thread_local uint64_t lastPauseEnd = 0;
// When the clock the program read since its last pause changes next (steady nanoseconds; 0:
// none read): what it sees changes then, and a pause ends then at the latest.
thread_local uint64_t clockWatch = 0;
// A pause for an event that no clock bounds still looks again after this long.
constexpr uint64_t kEventPauseNanos = 10000000;
constexpr uint32_t kEventOwedMicros = 10;

uint64_t SteadyNanos() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// At most nanos; a pause that grows is the next step of a wait in which nothing happens.
void Pause(uint64_t nanos, bool grows) {
    const uint32_t events = core::EventCount();
    const uint64_t start = SteadyNanos();
    const uint64_t watch = clockWatch;
    clockWatch = 0;
    // An event that ended the last pause has not been looked at yet: the program may look only
    // after another pausing call (a clock read before the look at its buffer), which must not
    // sleep then. The wait goes on as long as it was (no new short start).
    if (unseenWake) {
        unseenWake = false;
        seenEvents = events;
        core::FlushDeviceOutput();
        lastPauseEnd = start;
        return;
    }
    if (events != seenEvents || start - lastPauseEnd > kNewWaitNanos) quietPauses = 0;
    if (events != seenEvents) {
        // Something happened since the program last paused: let it look first.
        seenEvents = events;
        core::FlushDeviceOutput();
        lastPauseEnd = start;
        return;
    }
    if (grows) {
        const uint64_t step = nanos << (quietPauses < 6 ? quietPauses : 6);
        nanos = step > kMaxPauseNanos && nanos <= kMaxPauseNanos ? kMaxPauseNanos : step;
        ++quietPauses;
    }
    if (watch != 0 && !grows) nanos = std::min(nanos, watch > start ? watch - start : 0);
    core::WaitForEvent(events, nanos);
    seenEvents = core::EventCount();
    unseenWake = seenEvents != events;
    lastPauseEnd = SteadyNanos();
}

} // namespace

void Disable() {
    Machine& mc = Mach();
    std::thread::id self = std::this_thread::get_id();
    if (inHandler || HeldBy(mc, self)) return; // a handler, or already cli
    const bool mainLine = self == mc.mainLine.load();
    std::unique_lock<std::mutex> lock(mc.m);
    // A request pending at cli is taken first, as the CPU takes it before the next instruction.
    for (;;) {
        if (mc.owner.load() != std::thread::id()) {
            ++mc.mainWaiters; // the watch runs a handler
            mc.cv.wait(lock);
            --mc.mainWaiters;
        } else if (mainLine && !core::InPortAccess() && mc.Deliverable()) {
            RunOneHandler(mc, lock);
        } else {
            break;
        }
    }
    mc.owner.store(self);
}

void Enable() {
    Machine& mc = Mach();
    std::thread::id self = std::this_thread::get_id();
    if (!HeldBy(mc, self) || inHandler) return;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mc.m);
        mc.owner.store(std::thread::id());
        wake = mc.mainWaiters > 0;
    }
    if (wake) mc.cv.notify_all();
    core::InterruptPoint();
    core::OnInterruptsEnabled();
}

Flags SaveFlags() {
    constexpr Flags kReservedBit = 0x0002;
    constexpr Flags kInterruptFlag = 0x0200;
    bool enabled = !inHandler && !HeldBy(Mach(), std::this_thread::get_id());
    return kReservedBit | (enabled ? kInterruptFlag : 0);
}

void RestoreFlags(Flags flags) {
    if (flags & 0x0200) {
        Enable();
    } else {
        Disable();
    }
}

Isr GetVector(uint8_t vector) { return Mach().vectors[vector].load(); }

void SetVector(uint8_t vector, Isr handler) { Mach().vectors[vector].store(handler); }

void SetIrqLine(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    if (irq == 2) irq = 9; // the AT's IRQ 2 pin is wired to the slave's input 1
    Machine& mc = Mach();
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mc.m);
        uint16_t bit = static_cast<uint16_t>(1u << irq);
        const bool rising = level && (mc.lines & bit) == 0;
        mc.lines = static_cast<uint16_t>(level ? (mc.lines | bit) : (mc.lines & ~bit));
        if (rising) {
            Pic8259& pic = irq < 8 ? mc.master : mc.slave;
            pic.irr = static_cast<uint8_t>(pic.irr | (1u << (irq & 7)));
        }
        wake = mc.Changed();
    }
    // The program takes it at its next interrupt point; a loop waiting for it (the watch's,
    // while the program is away) looks now.
    if (wake) SignalEvent();
}

namespace core {

bool MainHoldsCpu() {
    Machine& mc = Mach();
    return !inHandler && HeldBy(mc, std::this_thread::get_id());
}

bool InInterruptHandler() { return inHandler; }

bool OnMainLine() { return std::this_thread::get_id() == Mach().mainLine.load(); }

void SetMainLine() { Mach().mainLine.store(std::this_thread::get_id()); }

void InterruptPoint() {
    Machine& mc = Mach();
    if (!mc.deliverable.load(std::memory_order_relaxed) || inHandler || InPortAccess()) return;
    const std::thread::id self = std::this_thread::get_id();
    if (self != mc.mainLine.load() || HeldBy(mc, self)) return;
    RunHandlers(mc);
}

void DeliverInterrupts() {
    Machine& mc = Mach();
    if (!mc.deliverable.load() || inHandler) return;
    RunHandlers(mc);
}

void IoPause(uint32_t micros) {
    if (inHandler) return; // a handler reading a port is not a busy-wait
    if (MainHoldsCpu()) {
        if (micros > owedPauseMicros) owedPauseMicros = micros;
        if (++owedReads < kOwedReadsBeforeForcedPause) return;
    }
    uint32_t wait = micros > owedPauseMicros ? micros : owedPauseMicros;
    owedPauseMicros = 0;
    owedReads = 0;
    Pause(wait * 1000ULL, true);
}

void EventPause() {
    if (inHandler) return;
    if (MainHoldsCpu()) {
        IoPause(kEventOwedMicros); // a handler must not be held off by a sleep inside cli
        return;
    }
    Pause(kEventPauseNanos, false);
}

void WatchClock(uint64_t realNanos) {
    const uint64_t at = SteadyNanos() + realNanos;
    if (clockWatch == 0 || at < clockWatch) clockWatch = at;
}

void PayOwedPause() {
    if (owedPauseMicros == 0) return;
    uint32_t wait = owedPauseMicros;
    owedPauseMicros = 0;
    owedReads = 0;
    Pause(wait * 1000ULL, true);
}

void ResetInterrupts() {
    Machine& mc = Mach();
    {
        std::unique_lock<std::mutex> lock(mc.m);
        // Let a handler that runs on the watch finish; a cli left over from a test is dropped.
        while (mc.handlerRunning) mc.cv.wait_for(lock, std::chrono::milliseconds(1));
        mc.owner.store(std::thread::id());
        // Masks as a BIOS leaves them: timer, keyboard, cascade and floppy open.
        mc.master.PowerOn(PIC_MASTER_VECTORS, 0xB8);
        mc.slave.PowerOn(PIC_SLAVE_VECTORS, 0x8F);
        mc.lines = 0;
        mc.deliverable.store(false);
        for (auto& v : mc.vectors) v.store(nullptr);
    }
    owedPauseMicros = 0;
    owedReads = 0;
    unseenWake = false;
    clockWatch = 0;
    MapPorts(PIC_MASTER_CMD, 2, &MasterPorts());
    MapPorts(PIC_SLAVE_CMD, 2, &SlavePorts());
    mc.cv.notify_all();
}

} // namespace core
} // namespace vpc
