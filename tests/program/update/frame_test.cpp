// The frame of the update: state names and their trace record, the failure handlers, and
// the phone's error reports, shown and ended on.
#include "update_fixture.h"

#include "report/exitcodes.h"

#include <fstream>
#include <iterator>

namespace {

using updatetest::Ending;
using updatetest::kPort;
using updatetest::MiSequence;
using updatetest::MsgFilled;
using updatetest::UpdateTest;

TEST(StateNames, EveryStateHasItsNameAndOthersTheIllegalOne) {
    const char* names[kStateCount] = {"Illegaler Status!",
                                      "Anbooten Tarn/HiTarn",
                                      "Anbooten ETarn",
                                      "TestSwSenden",
                                      "FlashCode checken",
                                      "Flashgroesse anfordern",
                                      "Flashgroesse auswerten",
                                      "bei OS != DOS Kommunik.timings anpassen",
                                      "FlashLoeschmethode installieren",
                                      "Flashbereiche testen, dann loeschen",
                                      "TestAreaMsg senden",
                                      "Flashbereich loeschen",
                                      "FlashCodePart loeschen",
                                      "Flash loeschen ... ",
                                      "EraseInfo auswerten",
                                      "Master-SW senden",
                                      "Statistikdaten ausgeben",
                                      "TAVO beenden und aufraeumen",
                                      "Flash-Code anfordern",
                                      "Flash simulieren",
                                      "Compression checken"};
    for (uint16_t i = 0; i < kStateCount; ++i) EXPECT_STREQ(StateName(i), names[i]) << i;
    for (uint16_t i : {21, 22, 255, 0xFFFF}) EXPECT_STREQ(StateName(i), "Illegaler Status!") << i;
}

TEST_F(UpdateTest, EnteringAStepSetsTheStateAndTracesItsName) {
    StartWithoutPhone();
    setenv("TMP", dir_.c_str(), 1);
    char name[kTraceFileNameSize];
    ASSERT_EQ(TraceOpenFile(name, "", 1), 1);
    TraceSetFilter(kTraceGroupState, 1);
    EXPECT_EQ(GetMainState(), kStateIllegal);
    EnterState(kStateCheckFlashSize);
    EXPECT_EQ(GetMainState(), kStateCheckFlashSize);
    TraceCloseFile();
    unsetenv("TMP");
    std::string path(name);
    for (auto& c : path)
        if (c == '\\') c = '/';
    const std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
    const std::string stateName = "Flashgroesse auswerten";
    std::vector<uint8_t> expected = {0x01, 0x40, static_cast<uint8_t>(2 + stateName.size() + 1), 0x00, 6, 0};
    for (char c : stateName) expected.push_back(static_cast<uint8_t>(c ^ kTraceStringMask));
    expected.push_back(kTraceStringMask);
    EXPECT_EQ(bytes, expected);
}

// ---- failure handlers, each in a child of its own

using Handler = void (*)(uint16_t);
struct HandlerCase {
    const char* name;
    Handler handler;
    uint16_t sendResult;
    int exitCode;
    int kind;
    std::string message; // what the report prints as its message ("" for none)
    bool fileMode = true;
};

std::vector<HandlerCase> HandlerCases() {
    SetFileMode(1);
    MsgSetLanguage(1);
    return {
        {"B1 send result", HandlerB1, 2, 2, kReportUser, MsgFilled(124)},
        {"B1 no answer", HandlerB1, 0, kExitNoLoaderAnswer, kReportUser, MsgFilled(124)},
        {"B1 unreadable block", HandlerB1, 255, kExitNoLoaderAnswer, kReportUser, MsgFilled(124)},
        {"B2 send result", HandlerB2, 1, 1, kReportUser, MsgFilled(125)},
        {"B2 zero", HandlerB2, 0, kExitNoETarnAnswer, kReportUser, MsgFilled(125)},
        {"T timeout", HandlerT, 1, 71, kReportUser, ""},
        {"T rejected", HandlerT, 2, 72, kReportUser, ""},
        {"T overflow", HandlerT, 3, 73, kReportInternal, ""},
        {"T sender", HandlerT, 4, 74, kReportInternal, ""},
        {"T no memory", HandlerT, 5, 75, kReportInternal, MsgFilled(104)},
        {"T interrupted", HandlerT, kSendInterrupted, 75, kReportInternal, MsgFilled(104)},
        {"T phone block unread", HandlerT, 255, 75, kReportInternal, MsgFilled(104)},
        {"E1", HandlerE1, 1, 124, kReportInternal, MsgFilled(107)},
        {"A send result", HandlerA, 3, 3, kReportInternal, ""},
        {"A no answer", HandlerA, 0, kExitMapInfoUnanswered, kReportInternal, ""},
        {"F", HandlerF, 1, 127, kReportInternal, MsgFilled(41)},
        {"S", HandlerS, 2, 35, kReportInternal, MsgFilled(37, 2)},
        {"R1", HandlerR1, 1, 36, kReportInternal, MsgFilled(38, 1)},
        {"R2", HandlerR2, 0, 37, kReportInternal, MsgFilled(40, 0)},
        {"R3", HandlerR3, 4, 38, kReportInternal, MsgFilled(39, 4)},
        {"I", HandlerI, 1, 140, kReportInternal, MsgFilled(87)},
        {"L send result", HandlerL, 1, 1, kReportInternal, MsgFilled(20)},
        {"L unreadable block", HandlerL, 255, kExitAlignmentUnanswered, kReportInternal, MsgFilled(20)},
        {"C send result", HandlerC, 2, 2, kReportInternal, MsgFilled(45)},
        {"C no answer", HandlerC, 0, kExitCompressionUnanswered, kReportInternal, MsgFilled(45)},
        {"M timeout", HandlerM, 1, 81, kReportUser, ""},
        {"M rejected", HandlerM, 2, 82, kReportUser, ""},
        {"M overflow", HandlerM, 3, 83, kReportInternal, ""},
        {"M sender", HandlerM, 4, 84, kReportInternal, ""},
        {"M no memory", HandlerM, 5, 8, kReportUser, MsgFilled(108)},
        {"M interrupted", HandlerM, kSendInterrupted, 85, kReportInternal, MsgFilled(109)},
        {"M not prepared", HandlerM, 7, 13, kReportInternal, MsgFilled(80)},
        {"M damaged, file mode", HandlerM, 8, 86, kReportUser, MsgFilled(52, 4096ul)},
        {"M damaged, packaged", HandlerM, 8, 86, kReportUser, MsgFilled(53), false},
        {"M phone block unread", HandlerM, 255, 85, kReportInternal, MsgFilled(109)},
        {"D", HandlerD, kSendInterrupted, 85, kReportInternal, MsgFilled(109)},
        {"P", HandlerP, 1, 85, kReportInternal, MsgFilled(109)},
    };
}

// Without the extended error output a kind-1 report shows its message only, a kind-2 report
// only module, line and exit code; with it, both.
TEST_F(UpdateTest, FailureHandlersEndWithTheirCodeKindAndMessage) {
    StartWithoutPhone();
    for (const auto& c : HandlerCases()) {
        for (uint16_t extended : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (extended ? ", extended output" : ""));
            const Ending e = Ends([&] {
                SetExtendedErrorOutput(extended);
                SetFileMode(c.fileMode ? 1 : 0);
                SetTransferBytePosition(4096);
                c.handler(c.sendResult);
            });
            EXPECT_EQ(e.status, ExitStatus(c.exitCode));
            const std::string internal = "exitcode " + std::to_string(c.exitCode) + " !!!";
            const bool showsInternal = c.kind == kReportInternal || extended;
            const bool showsMessage = c.kind == kReportUser || extended;
            EXPECT_EQ(e.output.find("internal error in module pcboot\\bootfunc") != std::string::npos, showsInternal)
                << e.output;
            if (showsInternal) {
                EXPECT_NE(e.output.find(internal), std::string::npos) << e.output;
            }
            if (!c.message.empty()) {
                EXPECT_EQ(e.output.find(c.message) != std::string::npos, showsMessage) << e.output;
            }
            if (c.handler == HandlerA) {
                EXPECT_NE(e.output.find("\nadd. mapping info fails ..."), std::string::npos);
            }
        }
    }
}

// ---- the phone's error reports

struct ErrorText {
    uint8_t code;
    std::vector<uint8_t> details; // data bytes after the code
    std::string text;             // printed after message 110
};

TEST(ShowMobileError, PrintsTheTextOfEachCodeAndReturns1000PlusCode) {
    MsgSetLanguage(1);
    const std::vector<ErrorText> cases = {
        {0x11, {}, MsgFilled(139)},
        {0x12, {}, MsgFilled(140)},
        {0x13, {}, MsgFilled(141)},
        {0x14, {}, MsgFilled(142)},
        {0x60, {1, 7}, MsgFilled(143, 7) + MsgFilled(145)},
        {0x60, {2, 3}, MsgFilled(143, 3) + MsgFilled(146)},
        {0x60, {3, 0}, MsgFilled(143, 0) + MsgFilled(147)},
        {0x60, {0x10, 0x22}, MsgFilled(143, 0x22) + MsgFilled(148)},
        {0x60, {9, 1}, MsgFilled(143, 1) + MsgFilled(144)},
        {0x70, {1, 0x0A, 0x12, 0x34}, MsgFilled(149, 1, 0x0A, 0x12, 0x34)},
        {0x86, {}, MsgFilled(150)},
        {0x87, {}, MsgFilled(152)},
        {0xFF, {}, MsgFilled(153)},
        {0x55, {}, MsgFilled(151, 0x55)},
        {0x89, {0xAB, 0x01}, MsgFilled(151, 0x89) + "ab 01 \n"},
        // A short report shows what it has; the missing details read as 0.
        {0x70, {2}, MsgFilled(149, 2, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        testing::internal::CaptureStdout();
        const int result = ShowMobileError(c.code, static_cast<uint16_t>(c.details.size() + 1), c.details.data());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 1000 + c.code);
        EXPECT_EQ(out, MsgFilled(110) + c.text);
    }
}

struct ReportCase {
    const char* fault;     // phonesim's error fault on MI_GIVE_FLASH_SIZE
    int exitCode;
    bool abortSent;
    std::string text;
};

// The phone's report ends the run with 1000 + code, after MI_ABORT except for 0x86.
TEST_F(UpdateTest, ErrorReportEndsWith1000PlusCodeAfterAbort) {
    const std::vector<ReportCase> cases = {
        {"0x70 0x01 0x0A 0x00 0x40", 1112, true, MsgFilled(149, 1, 0x0A, 0x00, 0x40)},
        {"0x60 0x02 0x05", 1096, true, MsgFilled(143, 5) + MsgFilled(146)},
        {"0x86", 1134, false, MsgFilled(150)},
        {"0x00", 999, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::vector<std::string> scenario = {std::string("error = mi:0x21 ") + c.fault};
        const Ending e = Ends([&] {
            StartPhone(scenario);
            const uint16_t r = SendControlBlock(kPort, MI_GIVE_FLASH_SIZE, 0, nullptr);
            ExchangeControlBlock(kPort, answer_, MobileErrorHandler, HandlerS, MI_FLASH_SIZE, r, 3);
        });
        EXPECT_EQ(e.status, ExitStatus(c.exitCode));
        const std::vector<std::string> expected =
            c.abortSent ? std::vector<std::string>{"0x21", "0xF0"} : std::vector<std::string>{"0x21"};
        EXPECT_EQ(MiSequence(e.events), expected) << e.events;
        EXPECT_NE(e.output.find(MsgFilled(110) + c.text), std::string::npos) << e.output;
        if (c.exitCode == 999) {
            EXPECT_NE(e.output.find("exitcode 999 !!!"), std::string::npos) << e.output;
        } else {
            EXPECT_EQ(e.output.find("internal error"), std::string::npos) << e.output;
        }
    }
}

} // namespace
