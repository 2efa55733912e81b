// The conversions between UART divisors and service-link rate codes, table by table.
#include "pcseri/etarn.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct DivisorCase {
    uint8_t divisor;
    uint16_t fast;
    uint16_t code;
    uint32_t rate;
};

TEST(DivisorToRateCode, EveryDivisorOfTheTableWithAndWithoutTheFastClock) {
    const DivisorCase cases[] = {
        {1, 0, 9, 115200},  {1, 1, 12, 400000}, {2, 0, 7, 57600},  {2, 1, 10, 200000}, {3, 0, 6, 38400},
        {3, 1, 6, 38400},   {4, 0, 5, 28800},   {4, 1, 8, 100000}, {6, 0, 3, 19200},   {6, 1, 3, 19200},
        {8, 0, 2, 14400},   {8, 1, 2, 14400},   {12, 0, 1, 9600},  {12, 1, 1, 9600},
    };
    for (const auto& c : cases) {
        uint16_t code = 0xFFFF;
        uint32_t rate = 0;
        DivisorToRateCode(c.divisor, c.fast, &code, &rate);
        EXPECT_EQ(code, c.code) << "divisor " << int(c.divisor) << " fast " << c.fast;
        EXPECT_EQ(rate, c.rate) << "divisor " << int(c.divisor) << " fast " << c.fast;
    }
}

TEST(DivisorToRateCode, AnyOtherDivisorIs57600) {
    const std::set<int> known = {1, 2, 3, 4, 6, 8, 12};
    for (int d = 0; d < 256; ++d) {
        if (known.count(d)) continue;
        for (uint16_t fast : {0, 1}) {
            uint16_t code = 0;
            uint32_t rate = 0;
            DivisorToRateCode(static_cast<uint8_t>(d), fast, &code, &rate);
            EXPECT_EQ(code, 7) << "divisor " << d;
            EXPECT_EQ(rate, 57600u) << "divisor " << d;
        }
    }
}

struct CodeCase {
    uint16_t code;
    uint8_t divisor;
    uint32_t rate;
    uint16_t fast;
};

TEST(RateCodeToDivisor, EveryCodeOfTheTable) {
    const CodeCase cases[] = {
        {1, 12, 9600, 0}, {2, 8, 14400, 0},  {3, 6, 19200, 0},   {4, 2, 57600, 0},   {5, 4, 28800, 0},
        {6, 3, 38400, 0}, {7, 2, 57600, 0},  {8, 4, 100000, 1},  {9, 1, 115200, 0},  {10, 2, 200000, 1},
        {12, 1, 400000, 1},
        // Codes without a divisor of their own.
        {0, 2, 57600, 0}, {13, 2, 57600, 0}, {14, 2, 57600, 0}, {0xFFFF, 2, 57600, 0},
    };
    for (const auto& c : cases) {
        uint8_t divisor = 99;
        uint32_t rate = 1;
        uint16_t fast = 7;
        RateCodeToDivisor(c.code, &divisor, &rate, &fast);
        EXPECT_EQ(divisor, c.divisor) << "code " << c.code;
        EXPECT_EQ(rate, c.rate) << "code " << c.code;
        EXPECT_EQ(fast, c.fast) << "code " << c.code;
    }
}

TEST(RateCodeToDivisor, Code11LeavesDivisorAndRateAndClearsTheFlag) {
    uint8_t divisor = 1;
    uint32_t rate = 203000;
    uint16_t fast = 1;
    RateCodeToDivisor(11, &divisor, &rate, &fast);
    EXPECT_EQ(divisor, 1);
    EXPECT_EQ(rate, 203000u);
    EXPECT_EQ(fast, 0);
}

// The run's rate pairs go through both conversions and come back where they started.
TEST(RateCodes, TheUpdateRatesOfTheRunSurviveTheRoundTrip) {
    for (auto [divisor, fast] : {std::pair<uint8_t, uint16_t>{1, 0}, {2, 0}, {2, 1}, {1, 1}, {4, 1}}) {
        uint16_t code = 0;
        uint32_t rate = 0;
        DivisorToRateCode(divisor, fast, &code, &rate);
        uint8_t backDivisor = 0;
        uint32_t backRate = 0;
        uint16_t backFast = 0;
        RateCodeToDivisor(code, &backDivisor, &backRate, &backFast);
        EXPECT_EQ(backDivisor, divisor);
        EXPECT_EQ(backRate, rate);
        EXPECT_EQ(backFast, fast);
    }
}

} // namespace
