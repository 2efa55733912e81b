// The talks with a phone in normal mode against the real phonesim, one phone per test on
// COM1: the contact (switching the phone on when needed), every check of the important
// conditions with its questions, the switch-off, and the switch-on test after an update.
#include "catalogue_text.h"
#include "fd_capture.h"
#include "phone_fixture.h"

#include "multiport/linkport.h"
#include "servicelink/phonecheck.h"
#include "servicelink/servicelink.h"
#include "xbi/xbiheader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using testsupport::CountOf;
using testsupport::FdCapture;
using testsupport::KeyboardInput;

constexpr uint16_t kCom = 1;

// An English message as the program prints it (the tables of cases are made before any test).
template <typename... Args>
std::string Message(unsigned number, Args... args) {
    MsgSetLanguage(1);
    return testsupport::MsgFilled(number, args...);
}

std::string CaseName(const char* what) {
    std::string name;
    for (; *what; ++what)
        if (std::isalnum(static_cast<unsigned char>(*what))) name += *what;
    return name;
}

class PhoneCheck : public phonetest::PhoneOnCom1 {
protected:
    void Start(std::vector<std::string> options, const char* timeScale = "1") {
        StartPhoneOnCom1(testsupport::ServingPhone(options), timeScale);
        ASSERT_FALSE(HasFatalFailure());
        InitHeaderRecord(&header_);
        std::strcpy(header_.MobileName, "MDL01");
        std::strcpy(header_.SwDate, "01.03.99");
        header_.Svn = 0x10;
    }
    void TearDown() override {
        ResetProgramState(); // the ports closed before their phone goes
        PhoneOnCom1::TearDown();
    }
    std::string Events() { return Phone().EventLog(); }
    int Count(const std::string& what) { return CountOf(Events(), what); }

    XbiHeader header_{};
};

// ---------------------------------------------------------------- contact

TEST_F(PhoneCheck, AnsweringPhoneIsContactedAndThePortStaysOpen) {
    for (const char* at : {"at-mode=no", "at-mode=sqw", "at-mode=svc"}) {
        SCOPED_TRACE(at);
        Start({at});
        EXPECT_EQ(ContactPhone(kCom, 0), 0);
        EXPECT_EQ(LinkIsOpen(kPort), 1);
        EXPECT_TRUE(phone_->WaitForEvent("\"link_out\",\"type\":2,\"data\":\"14 aa\""));
        EXPECT_EQ(Count("\"switch_on\""), 0);
        LinkClose(kPort);
    }
}

// A phone that is off is switched on through its boot ROM with the switch-on program of its
// chip type: E-Tarn for types 3 and 5; type 4 takes the Tarn program, which its ROM also knows.
TEST_F(PhoneCheck, SwitchedOffPhoneIsSwitchedOnByItsChipTypesProgram) {
    struct Case {
        const char* chipType;
        uint8_t type;
        const char* program;
    } cases[] = {
        {"chip-type=0", 0, "SWON TARN"},
        {"chip-type=2", 2, "SWON TARN"},
        {"chip-type=3", 3, "SWON ETARN"},
        {"chip-type=4", 4, "SWON TARN"},
        {"chip-type=5", 5, "SWON ETARN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chipType);
        // Twice as fast as real time: the phone's boot ROM answers within the shortened polls.
        Start({c.chipType, "start=off"}, "2");
        EXPECT_EQ(ContactPhone(kCom, c.type), 0);
        const std::string log = Events();
        EXPECT_NE(log.find(std::string("\"tag\":\"") + c.program + "\""), std::string::npos) << log;
        EXPECT_NE(log.find("\"switch_on\",\"result\":\"normal mode\""), std::string::npos) << log;
        LinkClose(kPort);
    }
}

TEST_F(PhoneCheck, PhoneThatNeverAnswersLeavesTheChoiceToTheUser) {
    struct Case {
        const char* keys;
        int result;
    } cases[] = {{"n", 1}, {"y", 2}, {"J", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Start({"service-link=silent"}, "30"); // only the PC's own time-outs pass
        KeyboardInput keys(c.keys);
        FdCapture out(1);
        EXPECT_EQ(ContactPhone(kCom, 0), c.result);
        const std::string text = out.Stop();
        EXPECT_NE(text.find("...." + Message(154) + Message(162)), std::string::npos) << text;
        EXPECT_EQ(LinkPortIsOpen(kPort), 0) << "closed before the question";
        EXPECT_EQ(Count("\"link_in\",\"type\":2,\"data\":\"14\""), 15) << "five passes of three pings";
    }
}

// ---------------------------------------------------------------- important conditions

struct CheckCase {
    const char* what;
    std::vector<std::string> phone;
    void (*image)(XbiHeader&);
    int fileMode;
    const char* keys;
    int result;
    std::string shown; // a text the checks print ("" none asked for)
};

void NoChange(XbiHeader&) {}

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }

class ImportantConditions : public PhoneCheck, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ImportantConditions, ResultMessageAndSwitchOff) {
    const CheckCase& c = GetParam();
    Start(c.phone);
    c.image(header_);
    ASSERT_EQ(ContactPhone(kCom, header_.ChipType), 0);
    KeyboardInput keys(c.keys);
    FdCapture out(1);
    EXPECT_EQ(CheckPhoneAndSwitchOff(header_, kCom, c.fileMode), c.result);
    const std::string text = out.Stop();
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    EXPECT_EQ(LinkPortIsOpen(kPort), 0);
    const bool off = c.result != 1;
    EXPECT_EQ(text.find(Message(206)) != std::string::npos, off) << text;
    if (off) EXPECT_TRUE(phone_->WaitForEvent("\"switch_off\",\"result\":\"off\""));
    else EXPECT_EQ(Count("\"switch_off\""), 0);
}

const CheckCase kCheckCases[] = {
    {"all fits (packaged)", {}, NoChange, 0, "", 0, ""},
    {"all fits (file)", {}, NoChange, 1, "", 0, ""},
    {"battery low", {"voltage=3499"}, NoChange, 1, "", 1, Message(157)},
    {"battery low for an old phone is enough for chip type 3",
     {"chip-type=3", "voltage=3100"}, [](XbiHeader& h) { h.ChipType = 3; }, 1, "", 0, ""},
    {"battery below 3100 for chip type 3",
     {"chip-type=3", "voltage=3099"}, [](XbiHeader& h) { h.ChipType = 3; }, 0, "", 1, Message(157)},
    {"voltage not answered", {"no-answer=voltage"}, NoChange, 1, "", 1, Message(157)},
    {"ignition stuck high", {"ignition=high"}, NoChange, 1, "", 1, Message(155)},
    {"ignition stuck low", {"ignition=low"}, NoChange, 1, "", 1, Message(156)},
    {"ignition stuck, image needs no test",
     {"ignition=low"}, [](XbiHeader& h) { h.NoIgnitionTest = 1; }, 0, "", 0, ""},
    {"compatible pair", {"model=MDL01"}, [](XbiHeader& h) { std::strcpy(h.MobileName, "MDL02"); }, 0, "", 0, ""},
    {"pair only the other way round (packaged)", {"model=MDL02"}, NoChange, 0, "", 1,
     Message(164, "MDL01", "MDL02")},
    {"other model (file), no", {"model=MDL17"}, NoChange, 1, "n", 1, Message(158, "MDL01", "MDL17")},
    {"other model (file), yes", {"model=MDL17"}, NoChange, 1, "y", 2, Message(158, "MDL01", "MDL17")},
    {"lower version (packaged)", {"sw-version=0x11"}, NoChange, 0, "", 1, Message(163, 0x10u, 0x11u)},
    {"lower version (file), yes", {"sw-version=0x11"}, NoChange, 1, "j", 2,
     Message(160, "01.02.99", 0x11u, "01.03.99", 0x10u) + "\n16\n" + Message(162)},
    {"lower version (file), no", {"sw-version=0x11"}, NoChange, 1, "x", 1, Message(162)},
    {"older date (packaged)", {"sw-date=02.03.99"}, NoChange, 0, "", 1, Message(165, "01.03.99", "02.03.99")},
    {"older date (file), yes", {"sw-date=01.01.00"}, NoChange, 1, "y", 2,
     Message(161, "01.03.99", "01.01.00") + Message(162)},
    {"lower and older (file), no", {"sw-date=01.01.00", "sw-version=0x20"}, NoChange, 1, "n", 1,
     Message(159, 0x10u, "01.03.99", 0x20u, "01.01.00") + Message(162)},
    {"other model and older, both accepted", {"model=MDL17", "sw-date=01.01.00"}, NoChange, 1, "yy", 2,
     Message(161, "01.03.99", "01.01.00")},
    {"other model accepted, older refused", {"model=MDL17", "sw-date=01.01.00"}, NoChange, 1, "yn", 1,
     Message(161, "01.03.99", "01.01.00")},
    {"89 is after 90", {"sw-date=01.01.90"}, [](XbiHeader& h) { std::strcpy(h.SwDate, "31.12.89"); }, 0, "", 0, ""},
    {"equal version and date", {"sw-date=01.03.99", "sw-version=0x10"}, NoChange, 0, "", 0, ""},
    {"model and date read from memory", {"no-answer=model,date"}, NoChange, 0, "", 0, ""},
    {"repeat-off: switched off on the second command", {"repeat-off=yes"}, NoChange, 0, "", 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Checks, ImportantConditions, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& p) { return CaseName(p.param.what); });

TEST_F(PhoneCheck, RepeatOffPhoneGetsTheSwitchOffAgain) {
    Start({"repeat-off=yes"});
    ASSERT_EQ(ContactPhone(kCom, 0), 0);
    FdCapture out(1);
    EXPECT_EQ(CheckPhoneAndSwitchOff(header_, kCom, 0), 0);
    out.Stop();
    const std::string log = Events();
    EXPECT_NE(log.find("\"link_out\",\"type\":14,\"data\":\"05 01\""), std::string::npos);
    EXPECT_EQ(CountOf(log, "\"link_in\",\"type\":14,\"data\":\"04\""), 2);
    EXPECT_NE(log.find("ignored once"), std::string::npos);
}

TEST_F(PhoneCheck, IdentityFromMemoryWhenTheCommandsAreNotAnswered) {
    Start({"chip-type=3", "no-answer=model,date,repeat-off", "model=MDL05", "sw-date=07.08.01", "repeat-off=yes"});
    ASSERT_EQ(LinkOpen(kPort, 7, 1024), 1);
    char model[kModelTextSize] = "stale";
    char date[kDateTextSize] = "stale";
    EXPECT_EQ(ReadPhoneModel(kPort, model, 3), 1);
    EXPECT_STREQ(model, "MDL05");
    EXPECT_EQ(ReadPhoneSwDate(kPort, date, 3), 1);
    EXPECT_STREQ(date, "07.08.01");
    const std::string log = Events();
    EXPECT_NE(log.find("\"data\":\"02 70 ff 87 00 10 00\""), std::string::npos) << "model at 0x87FF70";
    EXPECT_NE(log.find("\"data\":\"02 00 ff 87 00 10 00\""), std::string::npos) << "date at 0x87FF00";
    EXPECT_EQ(CountOf(log, "\"link_in\",\"type\":14,\"data\":\"07\""), 3);
}

TEST_F(PhoneCheck, NothingAnsweredLeavesEmptyTexts) {
    Start({"no-answer=model,date,memory"});
    ASSERT_EQ(LinkOpen(kPort, 7, 1024), 1);
    char model[kModelTextSize] = "stale";
    char date[kDateTextSize] = "stale";
    EXPECT_EQ(ReadPhoneModel(kPort, model, 0), 0);
    EXPECT_STREQ(model, "");
    EXPECT_EQ(ReadPhoneSwDate(kPort, date, 0), 0);
    EXPECT_STREQ(date, "");
    const std::string log = Events();
    EXPECT_NE(log.find("\"data\":\"02 70 ff 07 00 10 00\""), std::string::npos) << "model at 0x07FF70";
    EXPECT_EQ(CountOf(log, "\"data\":\"02 70 ff 07 00 10 00\""), 4);
}

TEST_F(PhoneCheck, RepeatOffFlagFromMemory) {
    Start({"no-answer=repeat-off", "repeat-off=yes"});
    ASSERT_EQ(ContactPhone(kCom, 0), 0);
    FdCapture out(1);
    EXPECT_EQ(CheckPhoneAndSwitchOff(header_, kCom, 0), 0);
    out.Stop();
    const std::string log = Events();
    EXPECT_NE(log.find("\"data\":\"02 c0 ff 00 00 02 00\""), std::string::npos);
    EXPECT_EQ(CountOf(log, "\"link_in\",\"type\":14,\"data\":\"04\""), 2);
}

// ---------------------------------------------------------------- switch-on test

struct FinalCase {
    const char* what;
    std::vector<std::string> phone;
    uint8_t chipType;
    int fileMode;
    int result;
    std::string shown;
    const char* timeScale; // the phone's timing does not matter where the PC's time runs faster
};

void PrintTo(const FinalCase& c, std::ostream* os) { *os << c.what; }

class SwitchOnTest : public PhoneCheck, public ::testing::WithParamInterface<FinalCase> {};

TEST_P(SwitchOnTest, ResultAndMessage) {
    const FinalCase& c = GetParam();
    Start(c.phone, c.timeScale);
    FdCapture out(1);
    EXPECT_EQ(FinalTest(kCom, c.chipType, c.fileMode), c.result);
    const std::string text = out.Stop();
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    EXPECT_EQ(LinkPortIsOpen(kPort), 0);
}

// The PC runs faster than real time where it only waits out its own pauses; where the boot ROM
// must answer within the PC's polls, twice as fast only. The phone's texts come in real time,
// often enough and long enough to be seen by the faster PC.
const FinalCase kFinalCases[] = {
    {"off phone comes up (Tarn)", {"start=off", "sw-date=05.03.01"}, 0, 1, 1, Message(65, "05.03.01"), "2"},
    {"off phone comes up (E-Tarn)", {"start=off", "chip-type=3", "sw-date=05.03.01"}, 3, 0, 1,
     Message(65, "05.03.01"), "2"},
    {"off phone of type 4 takes the Tarn program", {"start=off", "chip-type=4"}, 4, 1, 1, Message(65, "01.02.99"),
     "2"},
    {"running phone", {}, 0, 1, 1, Message(65, "01.02.99"), "8"},
    {"never answers", {"service-link=silent"}, 0, 1, 0, Message(66), "30"},
    {"answers but tells no date", {"no-answer=date,memory"}, 0, 1, 0, Message(66), "8"},
    {"exit text (file)", {"start=off", "exit-text=Flash Exit 17", "exit-text-interval-ms=200", "exit-text-repeat=100"}, 0, 1, 0,
     Message(166) + "FLASH EXIT 17\n", "2"},
    {"exit text (packaged)", {"start=off", "exit-text=Flash Exit 17", "exit-text-interval-ms=200", "exit-text-repeat=100"}, 0, 0, 0,
     Message(66), "2"},
};

INSTANTIATE_TEST_SUITE_P(Results, SwitchOnTest, ::testing::ValuesIn(kFinalCases),
                         [](const ::testing::TestParamInfo<FinalCase>& p) { return CaseName(p.param.what); });

} // namespace
