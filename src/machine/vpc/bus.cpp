// The port bus: 64K ports, each answered by at most one device.
#include "vpc/internal.h"
#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <array>
#include <atomic>

namespace vpc {
namespace {

using Slot = std::atomic<PortDevice*>;
std::array<Slot, 0x10000>& Ports() {
    static auto* ports = new std::array<Slot, 0x10000>(); // lives as long as the process
    return *ports;
}

// A busy-wait polls one port and sees the same value again and again. After a run of such
// reads each further one pays a short pause, as a read on the ISA bus costs time; a fresh
// value (a character arrived) ends the run, so a fast line is served at full speed.
constexpr int kSameReadsBeforePause = 64;
// A device whose value changes only with an event or at a due time (both end a pause at once)
// is paused for from the second same read on, until one of them comes.
constexpr int kSameEventDrivenReadsBeforePause = 2;
thread_local bool readEventDriven = false;
constexpr uint32_t kPollPauseMicros = 10;
struct PollRun {
    uint16_t port = 0;
    uint8_t value = 0;
    int count = 0;
};
thread_local PollRun pollRun;

// Inside a port access a device may report something on the console; a break met there is
// handed over when the access is complete, so that its handler may use the device again.
thread_local int portDepth = 0;
// The end of the outermost access is where the program can be interrupted.
struct PortAccess {
    PortAccess() { ++portDepth; }
    ~PortAccess() {
        if (--portDepth != 0) return;
        core::InterruptPoint();
        core::AfterPortAccess();
    }
    PortAccess(const PortAccess&) = delete;
    PortAccess& operator=(const PortAccess&) = delete;
};

uint8_t Read(uint16_t port) {
    PortAccess access;
    PortDevice* device = Ports()[port].load(std::memory_order_acquire);
    return device != nullptr ? device->Read(port) : 0xFF;
}

} // namespace

uint8_t In(uint16_t port) {
    core::RequireOn();
    NoteProgramActivity();
    core::LookIfStale();
    readEventDriven = false;
    uint8_t value = Read(port);
    if (core::InInterruptHandler()) return value; // a handler's reads are no busy-wait of the program
    PollRun& run = pollRun;
    if (run.port == port && run.value == value) {
        const int free = readEventDriven ? kSameEventDrivenReadsBeforePause : kSameReadsBeforePause;
        if (++run.count >= free) {
            if (readEventDriven) {
                core::EventPause();
            } else {
                core::IoPause(kPollPauseMicros);
            }
        }
    } else {
        run.port = port;
        run.value = value;
        run.count = 0;
    }
    return value;
}

void Out(uint16_t port, uint8_t value) {
    core::RequireOn();
    NoteProgramActivity();
    PortAccess access;
    // A program that writes between its reads is making progress, not waiting.
    if (!core::InInterruptHandler()) pollRun.count = 0;
    PortDevice* device = Ports()[port].load(std::memory_order_acquire);
    if (device != nullptr) device->Write(port, value);
}

void ReadIsEventDriven() { readEventDriven = true; }

void MapPorts(uint16_t first, uint16_t count, PortDevice* device) {
    for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < 0x10000; ++p) {
        Ports()[p].store(device, std::memory_order_release);
    }
}

void UnmapPorts(uint16_t first, uint16_t count) { MapPorts(first, count, nullptr); }

namespace core {

bool InPortAccess() { return portDepth > 0; }

void ResetBus() {
    for (Slot& slot : Ports()) slot.store(nullptr);
    pollRun = PollRun{};
}

} // namespace core
} // namespace vpc
