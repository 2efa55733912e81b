// Screen lines and pages: the flash chip line by mode and chip count, the statistics page
// by mode, the progress line, the software-information text, the banner and the catalogue.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <ostream>
#include <string>

#include "catalogue_text.h"
#include "fd_capture.h"
#include "console/messages.h"
#include "lesen/catalogue.h"
#include "report/report.h"
#include "pcscreen/screen_c.h"
#include "progstate/progstate.h"
#include "xbi/xbiheader.h"

namespace {

using testsupport::MsgFilled;

class Screen : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgramState();
        MsgSetLanguage(1);
    }
    void TearDown() override { MsgSetDefaultLanguage(); }
};

struct ChipCase {
    const char* name;
    uint16_t fileMode;
    uint8_t ml, mh, dl, dh;
    uint16_t count, index;
    std::function<std::string()> expected;
};
void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

class FlashChipLine : public Screen, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(FlashChipLine, NamesTheChip) {
    const ChipCase& c = GetParam();
    testsupport::FdCapture out(1);
    ShowFlashChip(c.ml, c.mh, c.dl, c.dh, c.count, c.index, c.fileMode);
    EXPECT_EQ(c.expected(), out.Stop());
}

const ChipCase kChips[] = {
    {"TopBootAloneWarns", 1, 0x01, 0x00, 0x3E, 0x00, 1, 0,
     [] { return MsgFilled(31, 0x3E01u, "AMD 29LV008-Top  8 MBit (MCM-K9)") + MsgFilled(36); }},
    {"TopBootAsSecondOfTwo", 1, 0x01, 0x00, 0x3E, 0x00, 2, 1,
     [] { return MsgFilled(32, 2, 0x3E01u, "AMD 29LV008-Top  8 MBit (MCM-K9)") + MsgFilled(36); }},
    {"CountZeroIsOneChip", 1, 0x89, 0x00, 0x79, 0x00, 0, 0,
     [] { return MsgFilled(31, 0x7989u, "Intel 28F004-Bot 4 MBit"); }},
    {"MidDidChipAlone", 1, 0x20, 0x00, 0x90, 0x88, 1, 0,
     [] { return MsgFilled(33, 0x0020u, 0x8890u, "STM 28W160BT Top 16 MBit"); }},
    {"MidDidChipOfSeveral", 1, 0x89, 0x00, 0xC4, 0x88, 3, 2,
     [] { return MsgFilled(34, 3, 0x0089u, 0x88C4u, "Intel 28F320 Top 32 MBit"); }},
    {"FujitsuAloneByFlashCode", 1, 0x04, 0x00, 0xE4, 0x22, 1, 0,
     [] { return MsgFilled(31, 0xE404u, "Fujitsu Top 16 MBit"); }},
    {"FujitsuOfTwoByMidDid", 1, 0x04, 0x00, 0xE4, 0x22, 2, 0,
     [] { return MsgFilled(34, 1, 0x0004u, 0x22E4u, "Fujitsu Top 16 MBit"); }},
    {"NameWithTrailingBlank", 1, 0x01, 0x00, 0xC7, 0x00, 1, 0,
     [] { return MsgFilled(31, 0xC701u, "AMD  29LV116BT Top 16 MBit "); }},
    {"UnknownCode", 1, 0x55, 0x00, 0x66, 0x00, 1, 0, [] { return MsgFilled(31, 0x6655u, "unbekannt"); }},
    {"UnknownCodeOfSeveral", 1, 0x55, 0x00, 0x66, 0x00, 2, 1,
     [] { return MsgFilled(32, 2, 0x6655u, "unbekannt"); }},
    {"PackagedModeHidesTheChip", 0, 0x89, 0x00, 0x79, 0x00, 1, 0, [] { return MsgFilled(35); }},
    {"PackagedModeStillWarns", 0, 0x20, 0x00, 0xF7, 0x00, 2, 1, [] { return MsgFilled(35) + MsgFilled(36); }},
};

INSTANTIATE_TEST_SUITE_P(Chips, FlashChipLine, ::testing::ValuesIn(kChips),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(FlashChipTable, HoldsThirtySevenKnownChips) {
    int known = 0, midDid = 0, warnings = 0;
    for (unsigned code = 0; code <= 0xFFFF; ++code) {
        if (const FlashChipRow* row = FindFlashChip(static_cast<uint16_t>(code))) {
            ++known;
            midDid += row->midDid != 0;
            warnings += row->eepromWarning;
            EXPECT_EQ(code, row->code);
        }
    }
    EXPECT_EQ(37, known);
    EXPECT_EQ(9, midDid); // eight always, and the Fujitsu part among several
    EXPECT_EQ(6, warnings);
    EXPECT_STREQ("Toshiba TC58FVB008-Bot 8 MBit (MCP ?)", FindFlashChip(0x3D98)->name);
    EXPECT_STREQ("AMD 29LV800-Bot  8 MBit : MCM", FindFlashChip(0x5B01)->name);
}

// Record layout: four 8-character texts, then 16-bit values least significant byte first.
std::vector<uint8_t> StatisticsRecord() {
    std::vector<uint8_t> r(kStatisticsSize, 0xEE);
    std::memcpy(&r[0], "01.02.99", 8);
    std::memcpy(&r[8], "11:22:33", 8);
    std::memcpy(&r[16], "24.12.00", 8);
    std::memcpy(&r[24], "18:00:01", 8);
    r[40] = 0x01;
    r[41] = 0x3E; // flash code 0x3E01
    r[42] = 0x39;
    r[43] = 0x30; // 12345 updates
    r[44] = 0x07;
    r[45] = 0x00; // 7 erase pulses
    r[48] = 0xFF;
    r[49] = 0xFF; // 65535 interruptions
    return r;
}

TEST_F(Screen, StatisticsPageByMode) {
    const auto record = StatisticsRecord();
    for (uint16_t fileMode : {0, 1}) {
        SCOPED_TRACE(fileMode ? "file mode" : "packaged mode");
        testsupport::FdCapture out(1);
        PrintStatistics(record.data(), fileMode);
        std::string want = MsgFilled(47) + MsgFilled(48, "01.02.99", "11:22:33") + MsgFilled(49, "24.12.00", "18:00:01");
        if (fileMode) want += MsgFilled(57, 0x3E01u);
        want += MsgFilled(59, 12345u);
        if (fileMode) want += MsgFilled(60, 7u);
        want += MsgFilled(61, 65535u) + "\n";
        EXPECT_EQ(want, out.Stop());
    }
}

TEST_F(Screen, ProgressLineIn32Bits) {
    struct {
        uint32_t total, done;
        int percent;
    } cases[] = {
        {200, 50, 25},
        {0x20000, 0x10000, 50}, // beyond 16 bits
        {0x7FFFFFFF, 0x7FFFFFFF, 100}, // the product needs more than 32 bits
        {3, 1, 33},
        {0, 0, 100}, // an empty image is done at once, no division by zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.done));
        testsupport::FdCapture out(1);
        ShowTestProgress(c.total, c.done);
        EXPECT_EQ(MsgFilled(138, c.percent), out.Stop());
    }
}

TEST_F(Screen, SoftwareInformationText) {
    XbiHeader h{};
    {
        testsupport::FdCapture out(1);
        PrintSwInfoText(&h);
        EXPECT_EQ("", out.Stop()) << "no title and no line break without a text";
    }
    uint8_t text[] = {'A', '\n', '%', 's', 0x81, '\n', 0};
    h.SwInfoText = text;
    h.SwInfoLength = 6;
    testsupport::FdCapture out(1);
    PrintSwInfoText(&h);
    EXPECT_EQ(MsgFilled(14) + std::string("A\n%s\x81\n"), out.Stop());
}

TEST_F(Screen, BannerLine) {
    testsupport::FdCapture out(1);
    PrintBanner(1, 91, kColourYellow, "");
    // Without an ANSI driver no escape sequence is written.
    const std::regex line("HALDRIK AG  TAVO  [A-Za-z]+ V1\\.91  [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} , "
                          "[0-2][0-9]:[0-5][0-9] \n");
    EXPECT_TRUE(std::regex_match(out.Stop(), line)) << out.Stop();
}

TEST_F(Screen, CatalogueLinesAndSecondPass) {
    const char* want[] = {"1.33 : 16.06.99 V1...3 Orlen", "1.33 : 16.06.99 V1...3 Vessa",
                          "1.35 : 14.03.00 V4 Vessa", "1.09 : 08.06.00 E-Tarn Vessa",
                          "1.11 : 03.08.00 E-Tarn-Plus Vessa"};
    // The second pass in the one-argument form: the default room holds every line whole.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 5; ++i) {
            char line[kCatalogueLineSize];
            EXPECT_EQ(i < 4 ? 1 : 0, pass == 0 ? UpdateSoftwareCatalogueLine(line, sizeof line)
                                                : UpdateSoftwareCatalogueLine(line));
            EXPECT_STREQ(want[i], line) << "pass " << pass << " line " << i;
        }
    }
}

TEST_F(Screen, HelpPagesByMode) {
    struct {
        uint16_t fileMode;
        int longHelp;
        std::vector<uint16_t> messages;
    } cases[] = {
        {0, 0, {167, 168, 169, 170}},
        {0, 1, {167, 168, 169, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181}},
        {1, 0, {182, 183, 184, 185}},
        {1, 1, {182, 183, 184, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 196, 197, 198}},
    };
    for (const auto& c : cases) {
        testsupport::FdCapture out(1);
        PrintHelp(c.longHelp, c.fileMode, 0, "PROG");
        std::string want = MsgFilled(c.messages[0], "PROG");
        for (size_t i = 1; i < c.messages.size(); ++i) want += MsgFilled(c.messages[i]);
        EXPECT_EQ(want, out.Stop()) << "mode " << c.fileMode << " long " << c.longHelp;
    }
}

} // namespace
