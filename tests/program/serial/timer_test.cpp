// Delays and calibration of both timer instances, on a scripted counter and on the
// virtual PC's own interval timer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "machine.h"

#include "progstate/progstate.h"
#include "serial/timer.h"
#include "vpc/machine.h"
#include "vpc/vpc.h"

namespace {

// Counter 0 that steps down by a fixed amount at every latch; the count is what the
// hardware holds, before the driver's complement.
class ScriptedCounter : public vpc::PortDevice {
public:
    explicit ScriptedCounter(uint16_t step, uint16_t start = 0xFFFE) : step_(step), count_(start) {}
    uint8_t Read(uint16_t port) override {
        if (port != 0x40) return 0xFF;
        if (vpc::SaveFlags() & 0x200) readsWithInterrupts_++;
        else readsMasked_++;
        const uint8_t b = highNext_ ? latch_ >> 8 : latch_ & 0xFF;
        highNext_ = !highNext_;
        return b;
    }
    void Write(uint16_t port, uint8_t value) override {
        if (port != 0x43 || value != 0x00) return;
        latch_ = count_;
        count_ = static_cast<uint16_t>(count_ - step_);
        highNext_ = false;
        ++latches_;
    }
    // Counter steps taken since the first latch.
    uint64_t Elapsed() const { return latches_ ? static_cast<uint64_t>(latches_ - 1) * step_ : 0; }
    uint64_t latches_ = 0;
    int readsMasked_ = 0;
    int readsWithInterrupts_ = 0;

private:
    uint16_t step_;
    uint16_t count_;
    uint16_t latch_ = 0;
    bool highNext_ = false;
};

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::FreshMachineWithoutPorts();
    }
    void TearDown() override {
        vpc::ResetForTests();
        unsetenv("TAVO_PIT_MODE");
    }
    void Use(ScriptedCounter& counter) { vpc::MapPorts(0x40, 4, &counter); }
};

struct Instance {
    const char* name;
    int32_t (*calibrate)();
    uint16_t (*delay)(uint16_t);
    uint16_t (*read)();
    bool masks;
};
const Instance kInstances[] = {
    {"main", TimerCalibrate, DelayMs, PitReadCounter, true},
    {"link", LinkTimerCalibrate, LinkDelayMs, LinkPitReadCounter, false},
};

TEST_F(TimerTest, ReadingIsTheRisingComplementOfTheLatchedCount) {
    for (const auto& t : kInstances) {
        SCOPED_TRACE(t.name);
        ScriptedCounter counter(2, 0x1234);
        Use(counter);
        EXPECT_EQ(t.read(), static_cast<uint16_t>(~0x1234));
        EXPECT_EQ(t.read(), static_cast<uint16_t>(~0x1232));
        if (t.masks) {
            EXPECT_EQ(counter.readsWithInterrupts_, 0);
            EXPECT_TRUE(vpc::SaveFlags() & 0x200) << "flags restored after the read";
        } else {
            EXPECT_EQ(counter.readsMasked_, 0);
        }
    }
}

TEST_F(TimerTest, CalibrationFindsTheCounterStep) {
    for (const auto& t : kInstances) {
        SCOPED_TRACE(t.name);
        TimerReset();
        ScriptedCounter even(2);
        Use(even);
        EXPECT_EQ(t.calibrate(), 2386);
        EXPECT_EQ(even.latches_, 100u) << "gives up after 100 readings";
        ScriptedCounter byOne(1);
        Use(byOne);
        EXPECT_EQ(t.calibrate(), 1193);
        // Never raised again, even on an even counter.
        Use(even);
        EXPECT_EQ(t.calibrate(), 1193);
    }
}

TEST_F(TimerTest, EachInstanceKeepsItsOwnCalibration) {
    ScriptedCounter byOne(1);
    Use(byOne);
    EXPECT_EQ(LinkTimerCalibrate(), 1193);
    ScriptedCounter counter(2);
    Use(counter);
    DelayMs(10);
    EXPECT_GE(counter.Elapsed(), 10u * 2386) << "main instance still at 2386";
    EXPECT_LT(counter.Elapsed(), 10u * 2386 + 2);
}

TEST_F(TimerTest, DelaySurvivesRunOvers) {
    struct Case {
        uint16_t step, ms;
        bool calibrate;
        uint32_t ticksPerMs;
    };
    const Case cases[] = {
        {2, 500, false, 2386},  // 18 run-overs
        {997, 65535, false, 2386}, // the longest delay, on a coarse counter
        {1, 500, true, 1193},
        {1, 10, false, 2386},   // uncalibrated on a counter stepping by one: twice as long
        {7, 3, false, 2386},
        {2, 27, false, 2386},   // target just short of the first run-over from the start
    };
    for (const auto& t : kInstances) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << t.name << " step " << c.step << " ms " << c.ms);
            TimerReset();
            ScriptedCounter counter(c.step, 0xFFF0);
            Use(counter);
            if (c.calibrate) t.calibrate();
            const uint64_t before = counter.latches_;
            t.delay(c.ms);
            // From the delay's first reading to its last.
            const uint64_t steps = (counter.latches_ - before - 1) * c.step;
            const uint64_t wanted = static_cast<uint64_t>(c.ms) * c.ticksPerMs;
            EXPECT_GE(steps, wanted);
            EXPECT_LT(steps, wanted + c.step);
        }
    }
}

TEST_F(TimerTest, ZeroDelayTakesOneFurtherReading) {
    for (const auto& t : kInstances) {
        SCOPED_TRACE(t.name);
        for (uint16_t start : {0xFFF0, 0x0000, 0x0001}) { // mid-period and right at a run-over
            ScriptedCounter counter(2, start);
            Use(counter);
            t.delay(0);
            EXPECT_EQ(counter.latches_, 2u);
        }
    }
}

// On the virtual PC's own timer, driven by a clock that steps at every read, so that the
// delay is measured in virtual time and does not depend on the machine's load.
TEST_F(TimerTest, VirtualTimerInBothModes) {
    struct Case {
        const char* mode;
        int32_t ticks;
    };
    for (const Case c : {Case{"square", 2386}, Case{"rate", 1193}}) {
        SCOPED_TRACE(c.mode);
        setenv("TAVO_PIT_MODE", c.mode, 1);
        vpc::ResetForTests();
        TimerReset();
        vpc::UseSteppedClockForTests(2000);
        EXPECT_EQ(TimerCalibrate(), c.ticks);
        for (uint16_t ms : {1, 55, 500}) {
            const uint64_t start = vpc::VirtualNanos();
            DelayMs(ms);
            const double took = (vpc::VirtualNanos() - start) / 1e6;
            EXPECT_NEAR(took, ms, 0.1) << ms << " ms";
        }
        vpc::UseSteppedClockForTests(0);
    }
}

} // namespace
