// The interval timer, the time base and what it feeds (run-time clock, BIOS ticks).
#include "machine_fixture.h"

#include <chrono>
#include <thread>

namespace {

constexpr uint16_t kCounter0 = 0x40, kCounter2 = 0x42, kControl = 0x43, kPortB = 0x61;

uint16_t ReadLatched(uint16_t port, uint8_t latchCommand) {
    vpc::Out(kControl, latchCommand);
    uint8_t low = vpc::In(port);
    uint8_t high = vpc::In(port);
    return static_cast<uint16_t>(low | (high << 8));
}
uint16_t Counter0() { return ReadLatched(kCounter0, 0x00); }
uint16_t Counter2() { return ReadLatched(kCounter2, 0x80); }

void Advance(int reads) {
    for (int i = 0; i < reads; ++i) vpc::VirtualNanos();
}

class TimerTest : public MachineTest {};

struct ModeCase {
    const char* mode;
    int step;              // how far the count moves per input clock
    int runOversPerSecond; // 1193182 / (65536 / step), rounded down
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.mode; }

class PitModeTest : public TimerTest, public ::testing::WithParamInterface<ModeCase> {};

// Counter 0 counts down at 1193182 Hz in steps of one or two; the rising complement that
// the program uses runs over once per 65536 / step input clocks.
TEST_P(PitModeTest, Counter0StepsAndRunsOverAsTheModeSays) {
    const ModeCase& c = GetParam();
    PowerOnWith("TAVO_PIT_MODE", c.mode);
    vpc::UseSteppedClockForTests(10000); // 10 µs per clock read: about 12 input clocks
    bool sawOdd = false;
    int runOvers = 0;
    uint16_t previous = Counter0();
    for (int i = 0; i < 100000; ++i) { // one virtual second
        uint16_t now = Counter0();
        sawOdd |= (now & 1) != 0;
        auto down = static_cast<uint16_t>(previous - now);
        ASSERT_GE(down, 11 * c.step);
        ASSERT_LE(down, 13 * c.step);
        if (now > previous) ++runOvers;
        previous = now;
    }
    EXPECT_EQ(sawOdd, c.step == 1);
    EXPECT_GE(runOvers, c.runOversPerSecond);
    EXPECT_LE(runOvers, c.runOversPerSecond + 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, PitModeTest,
                         ::testing::Values(ModeCase{"square", 2, 36}, ModeCase{"rate", 1, 18}),
                         [](const auto& p) { return std::string(p.param.mode); });

TEST_F(TimerTest, LatchHoldsTheCountOfItsMomentUntilBothBytesAreRead) {
    PowerOnWith("TAVO_PIT_MODE", "rate");
    vpc::UseSteppedClockForTests(1000);
    vpc::Out(kControl, 0x00);
    Advance(5000); // 5 ms pass between latch and read
    vpc::Out(kControl, 0x00); // a second latch before the read does not replace the first
    uint8_t low = vpc::In(kCounter0);
    uint8_t high = vpc::In(kCounter0);
    auto latched = static_cast<uint16_t>(low | (high << 8));
    uint16_t fresh = Counter0();
    auto elapsed = static_cast<uint16_t>(latched - fresh);
    EXPECT_GE(elapsed, 5900); // about 5 ms of 1193 clocks
    EXPECT_LE(elapsed, 6000);
}

TEST_F(TimerTest, Channel2CountsOnlyWhileItsGateIsOpen) {
    vpc::UseSteppedClockForTests(1000000); // 1 ms per clock read
    vpc::Out(kControl, 0xB0);              // counter 2, low/high, mode 0, binary
    vpc::Out(kCounter2, 0xFF);
    vpc::Out(kCounter2, 0xFF);
    Advance(10);
    EXPECT_EQ(Counter2(), 0xFFFF) << "gate closed";
    EXPECT_EQ(vpc::In(kPortB) & 0x20, 0) << "OUT2 low before the terminal count";

    vpc::Out(kPortB, static_cast<uint8_t>(vpc::In(kPortB) | 0x01));
    Advance(10);
    vpc::Out(kPortB, static_cast<uint8_t>(vpc::In(kPortB) & ~0x01));
    uint16_t counted = static_cast<uint16_t>(0xFFFF - Counter2());
    EXPECT_GE(counted, 10 * 1193); // 10 ms, plus the port accesses inside the window
    EXPECT_LE(counted, 14 * 1194);
    Advance(10);
    EXPECT_EQ(static_cast<uint16_t>(0xFFFF - Counter2()), counted) << "gate closed again";

    vpc::Out(kControl, 0xB0);
    vpc::Out(kCounter2, 100);
    vpc::Out(kCounter2, 0);
    vpc::Out(kPortB, 0x01);
    Advance(1);
    EXPECT_EQ(vpc::In(kPortB) & 0x21, 0x21) << "OUT2 high after the terminal count";
    vpc::Out(0x70, 0x80); // NMI mask: accepted
    vpc::Out(0x70, 0x00);
}

struct ScaleCase {
    const char* scale;
    double factor;
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.scale; }

class TimeScaleTest : public TimerTest, public ::testing::WithParamInterface<ScaleCase> {};

// One time base: the run-time clock and the PIT both run at TAVO_TIME_SCALE. The virtual
// time between two reads lies between the time slept and the real time measured around the
// reads (a loaded machine oversleeps by any amount).
TEST_P(TimeScaleTest, ClocksRunAtTheScale) {
    using Clock = std::chrono::steady_clock;
    const auto realMs = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    PowerOnWith("TAVO_TIME_SCALE", GetParam().scale);
    setenv("TAVO_PIT_MODE", "rate", 1);
    vpc::ResetForTests();
    const double factor = GetParam().factor;
    // Counter 0 runs over every 65536 clocks (55 ms unscaled): the two reads must come
    // sooner than that, which a loaded machine may need a few tries for.
    double clocks = 0, pitWindowMs = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto before = Clock::now();
        const uint16_t pit0 = Counter0();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uint16_t pit1 = Counter0();
        pitWindowMs = realMs(before, Clock::now());
        clocks = static_cast<uint16_t>(pit0 - pit1);
        if (pitWindowMs * factor < 40) break;
    }
    ASSERT_LT(pitWindowMs * factor, 40) << "never two counter reads within one run of the counter";
    EXPECT_GE(clocks, 5 * 1193 * factor * 0.95);
    EXPECT_LE(clocks, pitWindowMs * 1193.18 * factor * 1.05);

    const auto before = Clock::now();
    const uint32_t ms0 = vpc::ClockMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint32_t ms1 = vpc::ClockMs();
    const double windowMs = realMs(before, Clock::now());
    EXPECT_GE(ms1 - ms0, 100 * factor * 0.95);
    EXPECT_LE(ms1 - ms0, windowMs * factor * 1.05 + 1);
}

INSTANTIATE_TEST_SUITE_P(Scales, TimeScaleTest,
                         ::testing::Values(ScaleCase{"1", 1.0}, ScaleCase{"0.5", 0.5}, ScaleCase{"4", 4.0}),
                         [](const auto& p) {
                             if (p.param.factor < 1) return std::string("half");
                             std::string name = "x"; // "x" + scale trips GCC 12's -Wrestrict at -O3
                             return name += p.param.scale;
                         });

TEST_F(TimerTest, BiosTicksCount18Point2PerSecondAndInt1AAgrees) {
    vpc::UseSteppedClockForTests(1000000000); // a second per read
    uint32_t t0 = vpc::BiosTicks();
    Advance(9);
    uint32_t t1 = vpc::BiosTicks(); // ten seconds later
    if (t1 > t0) {                  // (not across midnight)
        EXPECT_GE(t1 - t0, 182u);
        EXPECT_LE(t1 - t0, 183u);
    }
    vpc::UseSteppedClockForTests(0);
    vpc::Regs r;
    r.ax = 0x0000;
    vpc::Int1A(r);
    uint32_t viaInt = (static_cast<uint32_t>(r.cx) << 16) | r.dx;
    uint32_t direct = vpc::BiosTicks();
    EXPECT_LE(direct - viaInt, 1u);
    uint16_t word = vpc::BiosPeekWord(0x6C);
    EXPECT_LE(static_cast<uint16_t>(vpc::BiosTicks() - word), 1u);
}

} // namespace
