// The rates of the update link by chip type, fast card, configured rate and host; the line
// rates that the divisors give on the port are checked against the documented table too.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fd_capture.h"
#include "console/messages.h"
#include "linksetup/baudrates.h"
#include "tavoini/settings.h"

namespace {

struct RateCase {
    const char* name;
    uint16_t chipType;
    uint16_t fastBoot;
    uint32_t baudrate;   // from TAVO.INI, 0 = not given
    uint16_t doubleRate; // from TAVO.INI
    uint16_t hostClass;
    uint16_t ignoreWin;
    // expected
    uint32_t outBaudrate;
    uint16_t outDoubleRate;
    uint16_t fastCard;
    uint8_t bootDivisor, updateDivisor;
    uint32_t bootRate, updateRate; // 0: not a case of the documented rate table
    std::string printed;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class ResolveRates : public ::testing::TestWithParam<RateCase> {
protected:
    void SetUp() override { MsgSetLanguage(1); }
    void TearDown() override { MsgSetDefaultLanguage(); }
};

TEST_P(ResolveRates, GiveRatesAndDivisors) {
    const RateCase& c = GetParam();
    IniSettings s{};
    IniSetDefaults(&s);
    s.FastBoot = c.fastBoot;
    s.Baudrate = c.baudrate;
    s.DoubleRate = c.doubleRate;
    s.IgnoreWin = c.ignoreWin;
    uint16_t fast = 7;
    uint8_t boot = 77, update = 77;
    testsupport::FdCapture out(1);
    ResolveBaudRates(&fast, &s, c.hostClass, c.chipType, &boot, &update);
    EXPECT_EQ(c.printed, out.Stop());
    EXPECT_EQ(c.outBaudrate, s.Baudrate);
    EXPECT_EQ(c.outDoubleRate, s.DoubleRate);
    EXPECT_EQ(c.fastCard, fast);
    EXPECT_EQ(c.bootDivisor, boot);
    EXPECT_EQ(c.updateDivisor, update);
    if (c.bootRate != 0) {
        const uint32_t base = fast ? 406000 : 115200; // divisor 1 on the port
        EXPECT_EQ(c.bootRate, base / boot);
        EXPECT_EQ(c.updateRate, base / update);
    }
}

const RateCase kRates[] = {
    // V4: fixed rates, a configured rate is named and ignored
    {"V4Standard", 1, 0, 0, 1, 1, 0, 115000, 0, 0, 4, 1, 28800, 115200, ""},
    {"V4StandardIgnoresRate", 2, 0, 57600, 0, 1, 0, 115000, 0, 0, 4, 1, 28800, 115200,
     "V4: ignore baudrate 57600 from TAVO.INI\n"},
    {"V4FastCard", 1, 1, 0, 0, 5, 0, 203000, 1, 1, 4, 2, 101500, 203000, ""},
    {"V4FastCardIgnoresRate", 2, 1, 9600, 0, 1, 0, 203000, 1, 1, 4, 2, 101500, 203000,
     "V4: ignore baudrate 9600 from TAVO.INI\n"},
    // E-Tarn: fixed rates, DoubleRate untouched
    {"ETarnStandard", 3, 0, 0, 0, 1, 0, 115200, 0, 0, 2, 1, 57600, 115200, ""},
    {"ETarnKeepsDoubleRate", 3, 0, 0, 1, 1, 0, 115200, 1, 0, 2, 1, 57600, 115200, ""},
    {"ETarnIgnoresRate", 4, 0, 19200, 0, 1, 0, 115200, 0, 0, 2, 1, 57600, 115200,
     "ETARN: ignore baudrate 19200 from TAVO.INI\n"},
    {"ETarnPlusFastCard", 5, 1, 0, 0, 7, 0, 203000, 0, 1, 2, 2, 203000, 203000, ""},
    {"ETarnFastCardIgnoresRate", 3, 1, 115200, 1, 1, 0, 203000, 1, 1, 2, 2, 203000, 203000,
     "ETARN: ignore baudrate 115200 from TAVO.INI\n"},
    // Tarn: defaults, or the configured rate with the configured DoubleRate
    {"TarnStandardDefault", 0, 0, 0, 0, 1, 0, 57600, 1, 0, 4, 2, 28800, 57600, ""},
    {"TarnConfiguredSingleRate", 0, 0, 115200, 0, 1, 0, 115200, 0, 0, 1, 1, 0, 0, ""},
    {"TarnConfiguredDoubleRate", 0, 0, 57600, 1, 7, 0, 57600, 1, 0, 4, 2, 0, 0, ""},
    {"TarnDivisorCutToEightBits", 0, 0, 300, 0, 1, 0, 300, 0, 0, 128, 128, 0, 0, ""},
    {"TarnRateAboveBaseGivesZero", 0, 0, 230400, 0, 1, 0, 230400, 0, 0, 0, 0, 0, 0, ""},
    {"TarnFastCardPlainDos", 0, 1, 0, 0, 1, 0, 203000, 1, 1, 4, 2, 101500, 203000, ""},
    {"TarnFastCardOtherHostIgnoreWin", 0, 1, 0, 0, 5, 1, 203000, 1, 1, 4, 2, 101500, 203000, ""},
    {"TarnFastCardOtherHost", 0, 1, 0, 1, 7, 0, 101500, 0, 1, 4, 4, 101500, 101500, ""},
    {"TarnFastCardConfigured", 0, 1, 203000, 0, 7, 0, 203000, 0, 1, 2, 2, 0, 0, ""},
    {"UnknownChipTypeIsTarn", 9, 0, 0, 0, 1, 0, 57600, 1, 0, 4, 2, 28800, 57600, ""},
};

INSTANTIATE_TEST_SUITE_P(ChipTypes, ResolveRates, ::testing::ValuesIn(kRates),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
