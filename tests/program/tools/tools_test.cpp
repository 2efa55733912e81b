// Byte-order and conversion helpers, the DOS memory query and the processor description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/tools.h"
#include "helpers.h"
#include "vpc/vpc.h"

namespace {

TEST(ToolsTest, ByteOrder) {
    uint8_t b[4] = {};
    PutU16Le(b, 0xA1B2);
    EXPECT_EQ(b[0], 0xB2);
    EXPECT_EQ(b[1], 0xA1);
    PutU32Le(b, 0x01020304);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(b[3], 0x01);
    const uint8_t be[4] = {0xF1, 0x02, 0x03, 0x84};
    EXPECT_EQ(GetU32Be(be), 0xF1020384u);
}

TEST(ToolsTest, HexDigits) {
    struct Case {
        uint8_t value;
        const char* text;
    };
    for (const auto& c : {Case{0x00, "00"}, Case{0x09, "09"}, Case{0x0A, "0A"}, Case{0xAF, "AF"}, Case{0xFF, "FF"}}) {
        char out[3] = {};
        ByteToHex2(c.value, out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(ToolsTest, ToolVersionBoundary) {
    EXPECT_EQ(ToolVersionOk(191), 1);
    EXPECT_EQ(ToolVersionOk(192), 0);
    EXPECT_EQ(ToolVersionOk(9999), 0);
}

TEST(ToolsTest, LargestFreeBlockInBytes) {
    testsupport::NoSerialDevices();
    for (const char* free : {"614400", "100000", "15"}) {
        SCOPED_TRACE(free);
        setenv("TAVO_DOS_FREE", free, 1);
        vpc::ResetForTests();
        EXPECT_EQ(DosLargestFreeBlock(), std::strtoul(free, nullptr, 10) / 16 * 16);
        // Nothing stays allocated: the next query sees the same.
        EXPECT_EQ(DosLargestFreeBlock(), std::strtoul(free, nullptr, 10) / 16 * 16);
    }
    unsetenv("TAVO_DOS_FREE");
    vpc::ResetForTests();
}

TEST(ToolsTest, ProcessorDescription) {
    testsupport::NoSerialDevices();
    vpc::ResetForTests();
    ProcessorDescription cpu;
    std::memset(&cpu, 0x7F, sizeof cpu);
    DescribeProcessor(&cpu);
    ASSERT_NE(std::memchr(cpu.name, 0, sizeof cpu.name), nullptr);
    const std::string name = cpu.name;
    const bool known = name == "8086" || name == "80186" || name == "80286" || name == "80386" ||
                       name == "80486" || name == "Pentium" || name == "Pentium Pro";
    EXPECT_TRUE(known || name == "unknown ") << name;
    EXPECT_TRUE(std::isfinite(cpu.mhz));
    EXPECT_GE(cpu.mhz, 0.0);
    if (!known) {
        EXPECT_EQ(cpu.mhz, 0.0);
    }
}

} // namespace

namespace {

// Channel 2 of the interval timer with its gate on port 61h and the NMI mask on port 70h:
// while the gate is open it counts down by `ticks` in all, and it notes how it was used.
class ScriptedChannel2 : public vpc::PortDevice {
public:
    explicit ScriptedChannel2(uint16_t ticks) : ticks_(ticks) {}
    uint8_t Read(uint16_t port) override {
        if (port == 0x61) return portB_;
        if (port != 0x42) return 0xFF;
        const uint8_t b = highNext_ ? latch_ >> 8 : latch_ & 0xFF;
        highNext_ = !highNext_;
        return b;
    }
    void Write(uint16_t port, uint8_t value) override {
        if (port == 0x43 && value == 0xB0) {
            programmed_ = true;
            loadBytes_ = 0;
        }
        if (port == 0x43 && value == 0x80) {
            latch_ = count_;
            highNext_ = false;
        }
        if (port == 0x42 && programmed_ && loadBytes_ < 2) {
            count_ = static_cast<uint16_t>(loadBytes_ ? (count_ & 0x00FF) | value << 8 : value);
            ++loadBytes_;
        }
        if (port == 0x70) nmiMasked_ = value & 0x80;
        if (port == 0x61) {
            const bool opening = (value & 1) && !(portB_ & 1);
            const bool closing = !(value & 1) && (portB_ & 1);
            if (opening) openedProperly_ = loadBytes_ == 2 && nmiMasked_ && !(vpc::SaveFlags() & 0x200);
            if (closing) count_ = static_cast<uint16_t>(count_ - ticks_);
            portB_ = value;
        }
    }
    bool openedProperly_ = false;

private:
    uint16_t ticks_;
    uint16_t count_ = 0;
    uint16_t latch_ = 0;
    bool highNext_ = false;
    bool programmed_ = false;
    int loadBytes_ = 0;
    bool nmiMasked_ = false;
    uint8_t portB_ = 0x20;
};

TEST(ToolsTest, ClockEstimateFromTheTimedDivisions) {
    struct Case {
        int processorClass;
        uint16_t ticks;
        double mhz;
    };
    const Case cases[] = {
        {0, 1000, 144 * 800.0 * 1000 / (838.0965152 * 1000)},
        {4, 2000, 24 * 800.0 * 1000 / (838.0965152 * 2000)},
        {6, 1, 25 * 800.0 * 1000 / 838.0965152},
        {6, 0, 0.0},   // not even one tick: no estimate
        {7, 1000, 0.0}, // "unknown ": no estimate
    };
    testsupport::NoSerialDevices();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << c.processorClass << " ticks " << c.ticks);
        vpc::ResetForTests();
        ScriptedChannel2 timer(c.ticks);
        vpc::MapPorts(0x40, 4, &timer);
        vpc::MapPorts(0x61, 1, &timer);
        vpc::MapPorts(0x70, 1, &timer);
        EXPECT_NEAR(EstimateProcessorMhz(c.processorClass), c.mhz, 1e-9);
        if (c.processorClass < 7) {
            EXPECT_TRUE(timer.openedProperly_) << "loaded, NMI masked and interrupts off before the gate opens";
        }
        EXPECT_TRUE(vpc::SaveFlags() & 0x200) << "interrupts enabled again";
    }
    vpc::ResetForTests();
}

} // namespace
