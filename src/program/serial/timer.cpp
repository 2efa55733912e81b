// Millisecond busy-waits on counter 0 of the interval timer, which the BIOS runs as the
// system clock: read without reprogramming it, one wrap every 65536 steps (about 55 ms).
#include "serial/timer.h"

#include "progstate/progstate.h"
#include "vpc/vpc.h"

namespace {

constexpr uint16_t kPitCounter0 = 0x40;
constexpr uint16_t kPitControl = 0x43;
constexpr uint8_t kLatchCounter0 = 0x00;

// Square-wave mode steps the count by two per input clock (2 x 1193); rate-generator
// mode by one, which shows as an odd count.
constexpr int32_t kTicksSquareWave = 2386;
constexpr int32_t kTicksRateGenerator = 1193;
constexpr int kCalibrationReads = 100;

// I/O recovery time between port accesses: a call that does nothing, kept out of line.
[[gnu::noinline]] void IoRecovery() { asm volatile(""); }

class PitTimer {
public:
    explicit PitTimer(bool masksInterrupts) : masksInterrupts_(masksInterrupts) {}

    uint16_t Read() const {
        vpc::Flags flags = 0;
        if (masksInterrupts_) {
            // A serial interrupt between the latch and the second byte would stale the count.
            flags = vpc::SaveFlags();
            vpc::Disable();
        }
        vpc::Out(kPitControl, kLatchCounter0);
        IoRecovery();
        const uint8_t low = vpc::In(kPitCounter0);
        IoRecovery();
        const uint8_t high = vpc::In(kPitCounter0);
        if (masksInterrupts_) vpc::RestoreFlags(flags);
        return static_cast<uint16_t>(~(low | high << 8));
    }

    int32_t Calibrate() {
        for (int i = 0; i < kCalibrationReads; ++i) {
            if ((Read() & 1) == 0) { // the hardware count is odd
                ticksPerMs_ = kTicksRateGenerator;
                return ticksPerMs_;
            }
        }
        return ticksPerMs_;
    }

    uint16_t Delay(uint16_t ms) const {
        const uint16_t start = Read();
        uint32_t target = start + static_cast<uint32_t>(ms) * static_cast<uint32_t>(ticksPerMs_);
        uint16_t previous = start;
        for (;;) {
            const uint16_t now = Read();
            if (target < 0x10000 && now >= target) return now;
            if (now < previous) { // the counter ran over
                if (target < 0x10000) return now; // passed the target during the run-over
                target -= 0x10000;
            }
            previous = now;
        }
    }

    void Reset() { ticksPerMs_ = kTicksSquareWave; }

private:
    bool masksInterrupts_;
    int32_t ticksPerMs_ = kTicksSquareWave;
};

PitTimer g_mainTimer(true);
PitTimer g_linkTimer(false);

} // namespace

uint16_t PitReadCounter() { return g_mainTimer.Read(); }
int32_t TimerCalibrate() { return g_mainTimer.Calibrate(); }
uint16_t DelayMs(uint16_t ms) { return g_mainTimer.Delay(ms); }

uint16_t LinkPitReadCounter() { return g_linkTimer.Read(); }
int32_t LinkTimerCalibrate() { return g_linkTimer.Calibrate(); }
uint16_t LinkDelayMs(uint16_t ms) { return g_linkTimer.Delay(ms); }

void TimerReset() {
    g_mainTimer.Reset();
    g_linkTimer.Reset();
}
const StateResetEntry kStateReset(&TimerReset);
