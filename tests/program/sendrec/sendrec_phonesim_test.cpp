// The block protocol against the phone simulator's update software (started in that phase),
// with its faults switched on per test.
#include "frames.h"
#include "phone_fixture.h"

#include "sendrec/sendrec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using linktest::Bytes;
using linktest::Record;
using linktest::g_rec;
using linktest::Recorded;
using linktest::RecordErrorInfo;
using linktest::RecordFailure;

using testsupport::CountOf;
using testsupport::ReadFile;

// One simulated phone per test, already running its update software at 115200 8E1.
class AgainstPhonesim : public phonetest::PhoneOnCom1 {
protected:
    void StartPhone(const std::vector<std::string>& scenario) {
        testsupport::PhonesimProcess::Options phone;
        phone.args = {"--start", "tsw", "--rate", "115200", "--framing", "8E1", "--old-software", "no"};
        phone.scenario = scenario;
        StartPhoneOnCom1(phone, "10"); // the ten 3-second answer time-outs in 3 s
        if (HasFatalFailure()) return;
        g_rec = Recorded{};
        OpenUpdatePort(kFramingEven);
    }
    std::string Events() { return Phone().EventLog(); }
    bool WaitForEvent(const std::string& what, int count = 1) { return Phone().WaitForEvent(what, count); }
    void Exchange(uint8_t mi, uint8_t expected, uint16_t wait = 3) {
        const uint16_t r = SendControlBlock(kPort, mi, 0, nullptr);
        ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, expected, r, wait);
    }

    uint8_t answer_[kAnswerBufferSize] = {};
};

TEST_F(AgainstPhonesim, CommandsAreAnsweredWithTheirAnswerBlocks) {
    StartPhone({"flash-units = 16"});
    Exchange(MI_GIVE_FLASH_SIZE, MI_FLASH_SIZE);
    EXPECT_EQ(g_rec.failures, 0);
    EXPECT_EQ(answer_[0], MI_FLASH_SIZE);
    EXPECT_EQ(answer_[2] | (answer_[3] << 8), 16);
    const uint8_t weType = 0;
    const uint16_t r = SendControlBlock(kPort, MI_GIVE_FLASH_CODE, 1, &weType);
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_FLASH_CODE, r, 3);
    EXPECT_EQ(answer_[0], MI_FLASH_CODE);
    EXPECT_TRUE(WaitForEvent("\"event\":\"mi_in\"", 2));
}

TEST_F(AgainstPhonesim, ManyRecordsAreProgrammedWithProgress) {
    StartPhone({});
    Bytes image;
    const int records = 61;
    for (int i = 0; i < records; ++i) {
        const Bytes r = Record(0x010000u + 64u * i, 64, static_cast<uint8_t>(i));
        image.insert(image.end(), r.begin(), r.end());
    }
    SetTransferMode(kTransferMobileSoftware);
    testing::internal::CaptureStdout();
    const uint16_t result =
        daten_senden(kPort, image.data(), static_cast<uint32_t>(image.size()), records, kDisplayProgress);
    const std::string progress = testing::internal::GetCapturedStdout();
    SetTransferMode(kTransferNone);
    ASSERT_EQ(result, kSendOk);
    EXPECT_EQ(progress, "\rtransmitted:     1 kbyte  ( 49%)"
                        "\rtransmitted:     3 kbyte  ( 98%)"
                        "\rtransmitted:     3 kbyte  (100%)");
    // The phone's flash holds every byte: ask for the dump by aborting the update.
    SendControlBlock(kPort, MI_ABORT, 0, nullptr);
    ASSERT_TRUE(WaitForEvent("\"event\":\"abort\""));
    std::string dump;
    for (int i = 0; i < 300 && dump.size() < 61 * 64 * 3; ++i, usleep(10000)) dump = ReadFile(Phone().Dump());
    EXPECT_EQ(CountOf(Events(), "\"event\":\"record\""), records);
    // First line: the first 32 bytes of record 0.
    const Bytes first = Record(0x010000, 64, 0);
    char line[200];
    int at = std::snprintf(line, sizeof line, "010000:");
    for (int i = 0; i < 32; ++i) at += std::snprintf(line + at, sizeof line - static_cast<size_t>(at), " %02x", first[4 + i]);
    EXPECT_EQ(dump.substr(0, std::string(line).size()), line) << dump.substr(0, 200);
}

TEST_F(AgainstPhonesim, RefusedRecordsAreSentAgainUntilTaken) {
    StartPhone({"nak = record:3*2", "rubbish = record:5"});
    Bytes image;
    for (int i = 0; i < 6; ++i) {
        const Bytes r = Record(0x020000u + 64u * i, 64, static_cast<uint8_t>(i));
        image.insert(image.end(), r.begin(), r.end());
    }
    SetTransferMode(kTransferMobileSoftware);
    EXPECT_EQ(daten_senden(kPort, image.data(), static_cast<uint32_t>(image.size()), 6, kDisplayNone), kSendOk);
    SetTransferMode(kTransferNone);
    EXPECT_EQ(GetLinkState().nakCount, 2u);
    EXPECT_EQ(GetLinkState().rubbishCount, 1u);
    EXPECT_TRUE(WaitForEvent("\"event\":\"record\"", 6));
}

TEST_F(AgainstPhonesim, ErrorReportReachesTheHandler) {
    StartPhone({"error = mi:0x21 0x55 0x01 0x02"});
    Exchange(MI_GIVE_FLASH_SIZE, MI_FLASH_SIZE);
    EXPECT_EQ(g_rec.errorInfo, (Bytes{MI_ERROR_INFO, 3, 0x55, 0x01, 0x02}));
}

TEST_F(AgainstPhonesim, TextBeforeTheAnswerIsPrintedAndEndsTheExchange) {
    StartPhone({"text = mi:0x21 FLASH OK"});
    testing::internal::CaptureStdout();
    Exchange(MI_GIVE_FLASH_SIZE, MI_FLASH_SIZE);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer_[0], MI_TEXT);
    EXPECT_NE(out.find("FLASH OK"), std::string::npos) << out;
}

TEST_F(AgainstPhonesim, WrongCheckByteIsRefusedAndTheRepetitionTaken) {
    StartPhone({"bad-check = 0x22"});
    Exchange(MI_GIVE_FLASH_SIZE, MI_FLASH_SIZE);
    EXPECT_EQ(g_rec.failures, 0);
    EXPECT_EQ(answer_[0], MI_FLASH_SIZE);
    EXPECT_TRUE(WaitForEvent("\"event\":\"nak_in\""));
}

TEST_F(AgainstPhonesim, SilentPhoneEndsInTheFailureHandler) {
    StartPhone({"silence = mi:0x21"});
    testing::internal::CaptureStdout();
    Exchange(MI_GIVE_FLASH_SIZE, MI_FLASH_SIZE, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_rec.failures, 1);
    EXPECT_EQ(g_rec.failureResult, kSendTimeout);
    EXPECT_NE(out.find("no ACK sended during timeout of 20 sec"), std::string::npos);
}

TEST_F(AgainstPhonesim, UnknownMiEndsTheRunWith91) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartPhone({"unknown-mi = mi:0x21"});
    EXPECT_EXIT(Exchange(MI_GIVE_FLASH_SIZE, MI_FLASH_SIZE), ::testing::ExitedWithCode(91), "");
}

} // namespace
