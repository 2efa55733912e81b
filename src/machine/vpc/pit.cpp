// The 8254 interval timer (0x40..0x43), the system control port B (0x61) with the gate of
// counter 2, and the NMI mask port (0x70). Every count is derived from the time base.
#include "vpc/internal.h"
#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace vpc {
namespace {

// Control word fields (port 0x43).
constexpr uint8_t PIT_SC_SHIFT = 6;    // counter select; 3 = read-back
constexpr uint8_t PIT_RW_SHIFT = 4;    // 0 latch, 1 low byte, 2 high byte, 3 low then high
constexpr uint8_t PIT_RW_LATCH = 0;
constexpr uint8_t PIT_RB_NOCOUNT = 0x20; // read-back: bit clear = latch the counts
constexpr uint8_t PORTB_GATE2 = 0x01;
constexpr uint8_t PORTB_SPEAKER = 0x02;
constexpr uint8_t PORTB_REFRESH = 0x10; // toggles every 15 µs: memory refresh request
constexpr uint8_t PORTB_OUT2 = 0x20;
constexpr uint64_t kRefreshNanos = 15085;

// A PIT read in a busy-wait costs this much sleep (see IoPause), a read after a quiet while none.
// With the host's timer slack a wait step is then about 150 µs: a delay ends at most that late,
// and a 2-second wait costs a few percent of a core. Faster virtual time shortens the pause
// so that the overshoot stays the same in virtual time.
constexpr double kPitPauseMicros = 100.0;

struct Counter {
    uint8_t rw = 3;
    uint8_t mode = 0;
    bool latched = false;
    uint16_t latch = 0;
    bool readHigh = false;  // next byte of a low/high read is the high one
    bool writeHigh = false; // next byte of a low/high load is the high one
    uint8_t lowWritten = 0;
    bool loaded = false;
    uint32_t reload = 65536;    // 1..65536
    uint64_t countedClocks = 0; // while the gate was open, since the load
    uint64_t gateOpenedAt = 0;  // PIT clock when the gate last opened
};

struct Pit {
    std::mutex m;
    core::PitMode mode0 = core::PitMode::Square;
    Counter counters[3];
    uint8_t portB = 0;
    std::atomic<uint8_t> nmiPort{0};

    // Counter 0 as the BIOS runs it: period 65536, aligned with the BIOS tick.
    uint16_t Counter0(uint64_t clocks) const {
        if (mode0 == core::PitMode::Square) {
            return static_cast<uint16_t>(65536 - 2 * (clocks % 32768)); // steps by two, twice a period
        }
        return static_cast<uint16_t>(65536 - clocks % 65536);
    }

    uint64_t Counter2Elapsed(uint64_t clocks) const {
        const Counter& c = counters[2];
        uint64_t elapsed = c.countedClocks;
        if ((portB & PORTB_GATE2) && clocks > c.gateOpenedAt) elapsed += clocks - c.gateOpenedAt;
        return elapsed;
    }

    uint16_t Counter2(uint64_t clocks) const {
        const Counter& c = counters[2];
        if (!c.loaded) return 0;
        uint64_t elapsed = Counter2Elapsed(clocks);
        switch (c.mode) {
        case 2: return static_cast<uint16_t>(c.reload - elapsed % c.reload);
        case 3: {
            uint64_t half = c.reload / 2 ? c.reload / 2 : 1;
            return static_cast<uint16_t>(c.reload - 2 * (elapsed % half));
        }
        default: // mode 0 (and the one-shot modes): counts down by one and wraps on
            return static_cast<uint16_t>((c.reload - elapsed) & 0xFFFF);
        }
    }

    bool Out2(uint64_t clocks) const {
        const Counter& c = counters[2];
        if (!c.loaded) return false;
        uint64_t elapsed = Counter2Elapsed(clocks);
        if (c.mode == 3) return (elapsed % c.reload) < (c.reload + 1) / 2;
        if (c.mode == 2) return (elapsed % c.reload) != c.reload - 1;
        return elapsed >= c.reload;
    }

    uint16_t Count(int index, uint64_t clocks) const {
        if (index == 0) return Counter0(clocks + core::PitClocksAtMidnightOffset());
        if (index == 2) return Counter2(clocks);
        return Counter0(clocks); // counter 1 (DRAM refresh on a PC) is of no interest here
    }
};

Pit& ThePit() {
    static auto* pit = new Pit;
    return *pit;
}

// A clock read: the break check, and in a busy-wait the cost of a port read. A program that
// polls a port between its reads of the counter looks at the counter again that much later.
thread_local core::BusyWaitMeter pitMeter;
void ClockReadCost(Pit&) {
    core::PollBreak();
    core::BusyWaitCost(pitMeter, 1, kPitPauseMicros);
    if (!core::ClockIsStepped())
        core::WatchClock(static_cast<uint64_t>(kPitPauseMicros * 1000.0 / core::CurrentSetup().timeScale));
}

uint8_t ByteOf(uint16_t value, bool high) { return static_cast<uint8_t>(high ? value >> 8 : value & 0xFF); }

class PitPorts : public PortDevice {
public:
    uint8_t Read(uint16_t port) override {
        Pit& pit = ThePit();
        int index = port - 0x40;
        if (index == 3) return 0xFF; // the control register cannot be read
        bool fromLatch;
        {
            std::lock_guard<std::mutex> lock(pit.m);
            fromLatch = pit.counters[index].latched;
        }
        if (!fromLatch) ClockReadCost(pit);
        std::lock_guard<std::mutex> lock(pit.m);
        Counter& c = pit.counters[index];
        uint16_t value = c.latched ? c.latch : pit.Count(index, core::PitClocks());
        uint8_t byte;
        if (c.rw == 1) {
            byte = ByteOf(value, false);
            c.latched = false;
        } else if (c.rw == 2) {
            byte = ByteOf(value, true);
            c.latched = false;
        } else {
            byte = ByteOf(value, c.readHigh);
            if (c.readHigh) c.latched = false;
            c.readHigh = !c.readHigh;
        }
        return byte;
    }

    void Write(uint16_t port, uint8_t value) override {
        Pit& pit = ThePit();
        int index = port - 0x40;
        if (index == 3) {
            WriteControl(pit, value);
            return;
        }
        std::lock_guard<std::mutex> lock(pit.m);
        Counter& c = pit.counters[index];
        if (index == 0) return; // counter 0 stays as the BIOS programmed it
        if (c.rw == 3 && !c.writeHigh) {
            c.lowWritten = value;
            c.writeHigh = true;
            return;
        }
        uint32_t count;
        if (c.rw == 3) {
            count = c.lowWritten | (static_cast<uint32_t>(value) << 8);
            c.writeHigh = false;
        } else if (c.rw == 2) {
            count = static_cast<uint32_t>(value) << 8;
        } else {
            count = value;
        }
        c.reload = count == 0 ? 65536 : count;
        c.loaded = true;
        c.countedClocks = 0;
        c.gateOpenedAt = core::PitClocks();
    }

private:
    static void WriteControl(Pit& pit, uint8_t value) {
        int select = value >> PIT_SC_SHIFT;
        int rw = (value >> PIT_RW_SHIFT) & 3;
        bool latching = select == 3 ? (value & PIT_RB_NOCOUNT) == 0 : rw == PIT_RW_LATCH;
        if (latching) ClockReadCost(pit);
        std::lock_guard<std::mutex> lock(pit.m);
        uint64_t clocks = core::PitClocks();
        auto latch = [&](int index) {
            Counter& c = pit.counters[index];
            if (c.latched) return; // a second latch before the read keeps the first value
            c.latched = true;
            c.latch = pit.Count(index, clocks);
            c.readHigh = false;
        };
        if (select == 3) { // read-back: counters named by bits 1..3
            if (latching) {
                for (int index = 0; index < 3; ++index) {
                    if (value & (2u << index)) latch(index);
                }
            }
            return;
        }
        if (rw == PIT_RW_LATCH) {
            latch(select);
            return;
        }
        Counter& c = pit.counters[select];
        c.rw = static_cast<uint8_t>(rw);
        c.readHigh = false;
        c.writeHigh = false;
        c.latched = false;
        if (select == 0) return;
        c.mode = static_cast<uint8_t>((value >> 1) & 7);
        if (c.mode > 5) c.mode -= 4; // 6 and 7 are aliases of 2 and 3
        c.loaded = false;
    }
};

class PortB : public PortDevice {
public:
    uint8_t Read(uint16_t) override {
        Pit& pit = ThePit();
        std::lock_guard<std::mutex> lock(pit.m);
        uint64_t clocks = core::PitClocks();
        uint8_t value = pit.portB & 0x0F;
        if ((VirtualNanos() / kRefreshNanos) & 1) value |= PORTB_REFRESH;
        if (pit.Out2(clocks)) value |= PORTB_OUT2;
        return value;
    }
    void Write(uint16_t, uint8_t value) override {
        Pit& pit = ThePit();
        std::lock_guard<std::mutex> lock(pit.m);
        uint64_t clocks = core::PitClocks();
        Counter& c = pit.counters[2];
        bool wasOpen = pit.portB & PORTB_GATE2;
        bool open = value & PORTB_GATE2;
        if (wasOpen && !open) {
            c.countedClocks += clocks > c.gateOpenedAt ? clocks - c.gateOpenedAt : 0;
        } else if (!wasOpen && open) {
            if (c.mode == 2 || c.mode == 3) c.countedClocks = 0; // a rising gate reloads these modes
            c.gateOpenedAt = clocks;
        }
        pit.portB = static_cast<uint8_t>(value & (0x0F | PORTB_SPEAKER));
    }
};

// NMI mask and CMOS index: accepted and remembered, nothing behind it.
class NmiPort : public PortDevice {
public:
    uint8_t Read(uint16_t) override { return ThePit().nmiPort; }
    void Write(uint16_t, uint8_t value) override { ThePit().nmiPort = value; }
};

} // namespace

namespace core {

void ResetTimer() {
    static auto* pitPorts = new PitPorts;
    static auto* portB = new PortB;
    static auto* nmi = new NmiPort;
    Pit& pit = ThePit();
    {
        std::lock_guard<std::mutex> lock(pit.m);
        pit.mode0 = CurrentSetup().pitMode;
        for (Counter& c : pit.counters) c = Counter{};
        pit.counters[0].mode = pit.mode0 == PitMode::Square ? 3 : 2;
        pit.counters[0].loaded = true;
        pit.portB = 0;
        pit.nmiPort = 0;
        pitMeter = core::BusyWaitMeter{};
    }
    MapPorts(0x40, 4, pitPorts);
    MapPorts(0x61, 1, portB);
    MapPorts(0x70, 1, nmi);
}

} // namespace core
} // namespace vpc
