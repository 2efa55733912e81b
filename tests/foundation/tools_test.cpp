// Byte-order and conversion helpers, the DOS memory query and the processor description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pcboot/tools.h"
#include "test_env.h"
#include "vpc/vpc.h"

namespace {

// Checks the small helpers with fixed values at their boundaries, and the memory and processor
// queries against the virtual PC. The tests that use the virtual PC first set its environment
// variables and then reset it, so that no state of an earlier test carries over.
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
    // 0x09 and 0x0A lie on either side of the change from digits to letters.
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
    NoSerialDevices();
    // The result is rounded down to whole 16-byte units: 100000 is 6250 * 16 and stays as it is,
    // while 15 gives 0.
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
    NoSerialDevices();
    vpc::ResetForTests();
    ProcessorDescription cpu;
    // Filled with a non-zero byte, so a terminator found in the name must have been written by the
    // call.
    std::memset(&cpu, 0x7F, sizeof cpu);
    DescribeProcessor(&cpu);
    ASSERT_NE(std::memchr(cpu.name, 0, sizeof cpu.name), nullptr);
    const std::string name = cpu.name;
    const bool known = name == "8086" || name == "80186" || name == "80286" || name == "80386" ||
                       name == "80486" || name == "Pentium" || name == "Pentium Pro";
    EXPECT_TRUE(known || name == "unknown ") << name;
    EXPECT_TRUE(std::isfinite(cpu.mhz));
    EXPECT_GE(cpu.mhz, 0.0);
    // An unknown processor must come with a speed of exactly zero.
    if (!known) {
        EXPECT_EQ(cpu.mhz, 0.0);
    }
}

} // namespace
