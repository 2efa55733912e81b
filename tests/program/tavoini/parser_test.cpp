// The TAVO.INI language: each text is parsed from the defaults and the whole record is
// compared with the defaults plus the changes the text must make, so stray stores show too.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "fd_capture.h"
#include "progstate/progstate.h"
#include "tavoini/settings.h"

namespace {

IniSettings Defaults() {
    IniSettings s{};
    IniSetDefaults(&s);
    return s;
}

std::string Str(const char* p) { return p ? p : "<null>"; }

void ExpectSameRecord(const IniSettings& want, const IniSettings& got) {
    EXPECT_EQ(Str(want.TestSwName), Str(got.TestSwName));
    EXPECT_EQ(want.TestSwGiven, got.TestSwGiven);
    EXPECT_EQ(want.Com, got.Com);
    EXPECT_EQ(want.Baudrate, got.Baudrate);
    EXPECT_EQ(want.TraceModus, got.TraceModus);
    EXPECT_EQ(want.TraceLevel, got.TraceLevel);
    EXPECT_EQ(want.TraceGroup, got.TraceGroup);
    EXPECT_EQ(want.TraceRate, got.TraceRate);
    EXPECT_EQ(want.TracePort, got.TracePort);
    EXPECT_EQ(want.EmvTest, got.EmvTest);
    EXPECT_EQ(want.DoubleRate, got.DoubleRate);
    for (int i = 0; i < kBootFileEntries; ++i) {
        EXPECT_EQ(Str(want.BotFiles[i].name), Str(got.BotFiles[i].name)) << "entry " << i + 1;
        EXPECT_EQ(want.BotFiles[i].given, got.BotFiles[i].given) << "entry " << i + 1;
    }
    EXPECT_EQ(want.FastBoot, got.FastBoot);
    EXPECT_EQ(want.SwitchOn, got.SwitchOn);
    EXPECT_EQ(want.Language, got.Language);
    EXPECT_EQ(want.Ignition, got.Ignition);
    EXPECT_EQ(want.ComIrq, got.ComIrq);
    EXPECT_EQ(want.ComAdress, got.ComAdress);
    EXPECT_EQ(want.ExtErrorInfo, got.ExtErrorInfo);
    EXPECT_EQ(want.IgnoreWin, got.IgnoreWin);
    EXPECT_EQ(want.CheckFile, got.CheckFile);
    EXPECT_EQ(want.SimulateFlash, got.SimulateFlash);
    EXPECT_EQ(want.WithFlash, got.WithFlash);
    EXPECT_EQ(want.SimulateGiven, got.SimulateGiven);
    EXPECT_EQ(want.AsicTyp, got.AsicTyp);
    EXPECT_EQ(want.WeTyp, got.WeTyp);
    EXPECT_EQ(want.CheckBootBox, got.CheckBootBox);
    EXPECT_EQ(want.IgnoreNt, got.IgnoreNt);
}

struct Parsed {
    int result;
    std::string out, err;
    IniSettings settings;
};

Parsed Parse(const std::string& text) {
    Parsed p{};
    p.settings = Defaults();
    testsupport::FdCapture out(1), err(2);
    p.result = IniParseText(text.data(), text.size(), &p.settings);
    p.out = out.Stop();
    p.err = err.Stop();
    return p;
}

std::string Unknown(int line, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += "Zeile " + std::to_string(line) + ": Unbekanntes Zeichen\n";
    return s;
}
std::string SyntaxError(int line) { return "Zeile " + std::to_string(line) + ": Syntax error\n"; }

const std::string kModusNotice = "Please Erase Line MODUS in TAVO.INI, is no longer needed/supported.\n";
const std::string kTraceFileNotice =
    "Please Erase Line TRACEFILE in TAVO.INI, is no longer needed/supported.\n";

struct Case {
    const char* name;
    std::string text;
    int result;
    std::string err;
    std::function<void(IniSettings&)> change; // applied to the defaults
    std::string out = "";
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IniParser : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ResetProgramState(); }
};

TEST_P(IniParser, StoresAndReports) {
    const Case& c = GetParam();
    Parsed p = Parse(c.text);
    IniSettings want = Defaults();
    if (c.change) c.change(want);
    EXPECT_EQ(c.result, p.result);
    EXPECT_EQ(c.err, p.err);
    EXPECT_EQ(c.out, p.out);
    ExpectSameRecord(want, p.settings);
}

const Case kCases[] = {
    {"Empty", "", 0, "", nullptr},
    {"CommentsAndBlanksOnly", "// settings\n\t \n// more\n", 0, "", nullptr},
    {"TwoStatementsOnOneLine", "COM = 2 LANGUAGE = ENGLISH\n", 0, "",
     [](IniSettings& s) { s.Com = 2; s.Language = 1; }},
    {"NoBlanks", "COM=3", 0, "", [](IniSettings& s) { s.Com = 3; }},
    {"StatementOverLines", "COM\n=\n4\n", 0, "", [](IniSettings& s) { s.Com = 4; }},
    {"LastOccurrenceCounts", "COM = 2\nCOM = 3\n", 0, "", [](IniSettings& s) { s.Com = 3; }},
    {"ComOutOfRangeBecomesOne", "COM = 9", 0, "", [](IniSettings& s) { s.Com = 1; }},
    {"ComZeroKept", "COM = 0", 0, "", [](IniSettings& s) { s.Com = 0; }},
    {"ComSaturatedValueBecomesOne", "COM = 0XFFFFFFFF", 0, "", [](IniSettings& s) { s.Com = 1; }},
    {"TraceportOutOfRangeBecomesTwo", "TRACEPORT = 7", 0, "", [](IniSettings& s) { s.TracePort = 2; }},
    {"TraceportInRange", "TRACEPORT = 4", 0, "", [](IniSettings& s) { s.TracePort = 4; }},
    {"HexNumber", "COM = 0X3", 0, "", [](IniSettings& s) { s.Com = 3; }},
    {"BinaryNumber", "COM = %11", 0, "", [](IniSettings& s) { s.Com = 3; }},
    {"SmallXIsNoHexPrefix", "COM = 0x3", 1, Unknown(1, 1) + SyntaxError(1),
     [](IniSettings& s) { s.Com = 0; }},
    {"MixedCaseHexDigits", "TRACEGROUP = 0X1f", 0, "", [](IniSettings& s) { s.TraceGroup = 31; }},
    {"SignIsUnknown", "COM = -3", 0, Unknown(1, 1), [](IniSettings& s) { s.Com = 3; }},
    {"LowerCaseKeyIsUnknownCharacters", "language = ENGLISH\n", 1, Unknown(1, 8) + SyntaxError(1),
     nullptr},
    {"LongestKeywordWins", "COM_IRQ = 5", 0, "", [](IniSettings& s) { s.ComIrq = 5; }},
    {"KeywordFollowedByLetter", "COMX = 2", 0, Unknown(1, 1), [](IniSettings& s) { s.Com = 2; }},
    {"KeywordFollowedByDigit", "COM1", 1, SyntaxError(1), nullptr},
    {"ModusEndsTheFile", "COM = 2\nMODUS = 1\nLANGUAGE = ENGLISH\n", 0, "",
     [](IniSettings& s) { s.Com = 2; }, kModusNotice},
    {"TracefileEndsTheFile", "TRACEFILE \"x\" COM = 2\n", 0, "", nullptr, kTraceFileNotice},
    {"ModusInsideStatementIsSyntaxError", "COM = MODUS\nCOM = 2\n", 1, SyntaxError(1), nullptr,
     kModusNotice},
    {"StringWithBlank", "TEST_SW = \"A B\"", 0, "",
     [](IniSettings& s) { s.TestSwName = const_cast<char*>("A B"); s.TestSwGiven = 1; }},
    {"StringSpansLines", "TEST_SW = \"A\nB\"\nCOM = ,", 1, SyntaxError(3),
     [](IniSettings& s) { s.TestSwName = const_cast<char*>("A\nB"); s.TestSwGiven = 1; }},
    {"UnclosedStringQuoteIsUnknown", "TEST_SW = \"AB", 1, Unknown(1, 3) + SyntaxError(1), nullptr},
    {"StringWhereNumberExpected", "COM = \"1\"", 1, SyntaxError(1), nullptr},
    {"CommentOnLastLineWithoutLineFeed", "COM = 3\n// x", 0, Unknown(2, 3),
     [](IniSettings& s) { s.Com = 3; }},
    {"KeywordInUnterminatedComment", "COM = 3\n// COM", 1, Unknown(2, 2) + SyntaxError(2),
     [](IniSettings& s) { s.Com = 3; }},
    {"CommaAfterStatement", "COM = 2,", 1, SyntaxError(1), [](IniSettings& s) { s.Com = 2; }},
    {"PunctuationCannotStart", "{ COM = 2 }", 1, SyntaxError(1), nullptr},
    {"EarlierStatementsKept", "COM = 2\nBAUDRATE = 57600\n\nLANGUAGE = YES\nCOM = 3\n", 1,
     SyntaxError(4), [](IniSettings& s) { s.Com = 2; s.Baudrate = 57600; }},
    {"EndOfFileInsideStatement", "COM =\n", 1, SyntaxError(2), nullptr},
    {"ValueWordOfAnotherKey", "COM = YES", 1, SyntaxError(1), nullptr},
    {"BaudrateStoredUnchecked", "BAUDRATE = 7", 0, "", [](IniSettings& s) { s.Baudrate = 7; }},
    {"DecimalSaturates", "BAUDRATE = 99999999999999", 0, "",
     [](IniSettings& s) { s.Baudrate = 2147483647; }},
    {"HexSaturates", "TRACERATE = 0X80000000", 0, "", [](IniSettings& s) { s.TraceRate = 2147483647; }},
    {"Low16Bits", "COM_IRQ = 0X12345 COM_ADRESS = 0X2F8 TRACELEVEL = 65537", 0, "",
     [](IniSettings& s) { s.ComIrq = 0x2345; s.ComAdress = 0x2F8; s.TraceLevel = 1; }},
    {"WordChoices", "LANGUAGE = ENGLISH IGNITION = MANUAL ASIC_TYP = VESSA TRACEMODUS = SERIAL", 0, "",
     [](IniSettings& s) { s.Language = 1; s.Ignition = 1; s.AsicTyp = 1; s.TraceModus = 2; }},
    {"FirstWordChoices", "LANGUAGE = DEUTSCH IGNITION = AUTOMATIC ASIC_TYP = ORLEN TRACEMODUS = TO_FILE",
     0, "", [](IniSettings& s) { s.AsicTyp = 0; s.TraceModus = 1; }},
    {"TraceModusDisabled", "TRACEMODUS = SERIAL TRACEMODUS = DISABLED", 0, "", nullptr},
    {"WeEtarn", "WE_TYP = WE_ETARN", 0, "", [](IniSettings& s) { s.WeTyp = 4; }},
    {"WeEtarnOldHigh", "WE_TYP = WE_ETARNOLDHIGH", 0, "", [](IniSettings& s) { s.WeTyp = 8; }},
    {"WeUnused", "WE_TYP = WE_UNUSED", 0, "", [](IniSettings& s) { s.WeTyp = 2; }},
    {"SimulateFlash", "SIMULATE_FLASH 0X3E01 WITH_FLASH %11011100000001", 0, "",
     [](IniSettings& s) { s.SimulateFlash = 0x3E01; s.WithFlash = 0x3701; s.SimulateGiven = 1; }},
    {"SimulateFlashTakesNoEquals", "SIMULATE_FLASH = 1 WITH_FLASH 2", 1, SyntaxError(1), nullptr},
    {"SimulateFlashIncomplete", "SIMULATE_FLASH 1 WITH_FLASH", 1, SyntaxError(1), nullptr},
    {"BootFile", "BOT_FILES 3 = \"X.BOT\" BOT_FILES 10 = \"Y.BOT\"", 0, "",
     [](IniSettings& s) {
         s.BotFiles[2].name = const_cast<char*>("X.BOT");
         s.BotFiles[2].given = 1;
         s.BotFiles[9].name = const_cast<char*>("Y.BOT");
         s.BotFiles[9].given = 1;
     }},
    {"BootFileEntryZeroRefused", "COM = 2\nBOT_FILES 0 = \"X.BOT\"", 1, SyntaxError(2),
     [](IniSettings& s) { s.Com = 2; }},
    {"BootFileEntryElevenRefused", "BOT_FILES 11 = \"X.BOT\"", 1, SyntaxError(1), nullptr},
    {"BootFileNeedsNumber", "BOT_FILES = \"X.BOT\"", 1, SyntaxError(1), nullptr},
};

INSTANTIATE_TEST_SUITE_P(Statements, IniParser, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Every YES/NO key stores 1 and 0 into its own field and nowhere else.
TEST(IniParserFlags, EachYesNoKeyHasItsField) {
    struct Flag {
        const char* key;
        uint16_t IniSettings::*field;
    };
    const Flag flags[] = {
        {"DOUBLERATE", &IniSettings::DoubleRate},     {"FASTBOOT", &IniSettings::FastBoot},
        {"EXT_ERROR_INFO", &IniSettings::ExtErrorInfo}, {"SWITCH_ON", &IniSettings::SwitchOn},
        {"IGNORE_WIN", &IniSettings::IgnoreWin},      {"CHECK_FILE", &IniSettings::CheckFile},
        {"EMVTEST", &IniSettings::EmvTest},           {"CHECKBOOTBOX", &IniSettings::CheckBootBox},
        {"IGNORE_NT", &IniSettings::IgnoreNt},
    };
    for (const Flag& f : flags) {
        for (int value : {0, 1}) {
            SCOPED_TRACE(std::string(f.key) + (value ? " = YES" : " = NO"));
            Parsed p = Parse(std::string(f.key) + (value ? " = YES" : " = NO"));
            IniSettings want = Defaults();
            want.*f.field = static_cast<uint16_t>(value);
            EXPECT_EQ(0, p.result);
            ExpectSameRecord(want, p.settings);
        }
    }
}

TEST(IniParserDefaults, MatchTheSettingsTable) {
    IniSettings s;
    std::memset(static_cast<void*>(&s), 0xA5, sizeof s);
    IniSetDefaults(&s);
    IniSettings want{};
    want.TestSwName = nullptr;
    want.Com = 1;
    want.TraceLevel = 1;
    want.TraceGroup = 1;
    want.TracePort = 2;
    want.SwitchOn = 1;
    want.CheckFile = 1;
    want.AsicTyp = 2;
    want.WeTyp = 9;
    want.CheckBootBox = 1;
    ExpectSameRecord(want, s);
}

// The scanner holds 100 characters of a token; what could go on beyond that ends the run.
struct Overflow {
    const char* name;
    std::string text;
    bool overflows;
};
void PrintTo(const Overflow& c, std::ostream* os) { *os << c.name; }

class IniTokenLimit : public ::testing::TestWithParam<Overflow> {};

TEST_P(IniTokenLimit, StopsWithExitCodeOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Overflow& c = GetParam();
    auto parse = [&] {
        IniSettings s = Defaults();
        IniParseText(c.text.data(), c.text.size(), &s);
    };
    if (c.overflows) {
        EXPECT_EXIT(parse(), ::testing::ExitedWithCode(1), "yylex: Token buffer overflow");
    } else {
        Parsed p = Parse(c.text);
        EXPECT_EQ(0, p.result) << p.err;
    }
}

const Overflow kOverflows[] = {
    {"HundredBlankLines", std::string(100, '\n'), true},
    {"NinetyNineBlanks", std::string(99, ' ') + "COM = 2", false},
    {"HundredBlanks", std::string(100, ' ') + "COM = 2", true},
    {"CommentOfHundredCharacters", "//" + std::string(97, 'x') + "\nCOM = 2", false},
    {"CommentOfHundredAndOne", "//" + std::string(98, 'x') + "\nCOM = 2", true},
    {"StringOfHundredCharacters", "TEST_SW = \"" + std::string(98, 'x') + "\"", false},
    {"StringNotClosedInHundred", "TEST_SW = \"" + std::string(99, 'x') + "\"", true},
    {"NumberOfNinetyNineDigits", "BAUDRATE = " + std::string(99, '1'), false},
    {"NumberOfHundredDigits", "BAUDRATE = " + std::string(100, '1'), true},
};

INSTANTIATE_TEST_SUITE_P(Scanner, IniTokenLimit, ::testing::ValuesIn(kOverflows),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(IniSyntaxPage, LinesAsDocumented) {
    testsupport::FdCapture out(1);
    IniPrintSyntax();
    const std::string& page = out.Stop();
    EXPECT_EQ(0u, page.find("\n\nActual ( 05.08.1998 ) INI-File-Syntax \n\nFirst Parameter on choices "
                            "is default-value !\n\nTEST_SW     = \"NAME.BIN\"  // for test-purposes : "
                            "other Update-SW\n"));
    EXPECT_NE(std::string::npos, page.find("\n                            // doesnt work in the moment    \n"));
    const std::string last = "IGNORE_NT    = [NO|YES]  // select YES if you want to try it under NT \n";
    ASSERT_GE(page.size(), last.size());
    EXPECT_EQ(last, page.substr(page.size() - last.size()));
    int lines = 0;
    for (char c : page) lines += c == '\n';
    EXPECT_EQ(32, lines);
}

} // namespace
