// The E-Tarn boot on COM1 of the virtual PC through the service link, against the phone
// simulator switched off in its boot ROM, with its options per test.
#include "phone_fixture.h"

#include "pcseri/etarn.h"
#include "multiport/linkport.h"
#include "servicelink/servicelink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::SwitchedOffPhone;

struct BootOutcome {
    uint16_t result = 0;
    uint8_t error = 0xFF;
    uint8_t mask = 0;
    std::string text;
    uint16_t endCode = 0;
    bool loaderStarted = false;
};

class ETarnBootAgainstPhonesim : public phonetest::PhoneOnCom1 {
protected:
    void TearDown() override {
        LinkClose(kPort);
        PhoneOnCom1::TearDown();
    }

    // Opens the service link at 57600 baud on the phone's cable, as the boot step does.
    void Start(const std::vector<std::string>& scenario) {
        StartPhoneOnCom1(SwitchedOffPhone(scenario), nullptr);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(LinkOpen(kPort, kRateCode57600, 1024), 1);
    }

    BootOutcome Boot(uint16_t targetCode, uint16_t internalRam = 0) {
        BootOutcome o;
        o.result = ETarnBoot(kPort, targetCode, internalRam);
        o.error = ETarnErrorCode();
        o.mask = ETarnMaskNumber();
        o.text = ETarnText();
        if (o.result) {
            uint8_t answer[kETarnAnswerSize] = {};
            o.loaderStarted = ETarnLoaderStarted(answer, ReceiveETarnAnswer(kPort, answer));
        }
        o.endCode = LinkRateCode(kPort);
        return o;
    }
};

const char* const kLastStepText = "received prompt for BOT block 6, sending Botblock 6";

TEST_F(ETarnBootAgainstPhonesim, BootsAt57600WithoutASwitch) {
    Start({"chip = etarn"});
    const BootOutcome o = Boot(kRateCode57600);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.error, kETarnOk);
    EXPECT_EQ(o.mask, 0xA0);
    EXPECT_EQ(o.text, kLastStepText);
    EXPECT_TRUE(o.loaderStarted);
    EXPECT_EQ(o.endCode, kRateCode57600);
    ASSERT_TRUE(phone_->WaitForEvent("\"event\":\"block\"", 6));
    const auto blocks = phone_->EventLines("\"event\":\"block\"");
    ASSERT_EQ(blocks.size(), 6u);
    const char* tags[] = {"BOT ETARN 1 EXTRAM", "BOT ETARN 2", "BOT ETARN 3",
                          "BOT ETARN 4", "BOT ETARN 5", "BOT ETARN 6"};
    for (size_t i = 0; i < 6; ++i) EXPECT_NE(blocks[i].find(tags[i]), std::string::npos) << blocks[i];
    EXPECT_TRUE(phone_->EventLines("baud_switch").empty());
}

// The boot's two steps one after the other, as ETarnBoot makes them: the phone answers the
// switch at 115200, and the loader's first block begins there.
TEST_F(ETarnBootAgainstPhonesim, TheTwoStepsOneByOne) {
    Start({"chip = etarn", "mask = 0xA7"});
    EXPECT_EQ(StartETarnCpu(kPort), kETarnOk);
    EXPECT_EQ(ETarnMaskNumber(), 0xA7);
    EXPECT_EQ(SendETarnBootBlocks(kPort, kRateCode115200, 0), kETarnOk);
    EXPECT_EQ(std::string(ETarnText()), kLastStepText);
    EXPECT_EQ(LinkRateCode(kPort), kRateCode115200);
    ASSERT_EQ(ReadByteTicks(kPort), 0);
    EXPECT_EQ(ETarnLastByte(), 0xFF);
}

// A code outside 9 to 13 boots without a switch, like 57600.
TEST_F(ETarnBootAgainstPhonesim, ACodeWithoutASwitchBlockBootsAt57600) {
    Start({"chip = etarn"});
    const BootOutcome o = Boot(8); // 100000 baud: no "Switch Baudrate" block for it
    EXPECT_EQ(o.result, 1);
    EXPECT_TRUE(o.loaderStarted);
    EXPECT_EQ(o.endCode, kRateCode57600);
    EXPECT_TRUE(phone_->EventLines("baud_switch").empty());
}

struct SwitchCase {
    uint16_t code;
    const char* baud;
};

class ETarnBootSwitch : public ETarnBootAgainstPhonesim, public ::testing::WithParamInterface<SwitchCase> {};

// The loader's first block comes at the new rate: the port really ended there.
TEST_P(ETarnBootSwitch, SwitchesToTheHigherRateAndTheLoaderTalksThere) {
    Start({"chip = etarn"});
    const BootOutcome o = Boot(GetParam().code);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.error, kETarnOk);
    EXPECT_EQ(o.text, kLastStepText);
    EXPECT_EQ(o.endCode, GetParam().code);
    EXPECT_TRUE(o.loaderStarted);
    ASSERT_TRUE(phone_->WaitForEvent("baud_switch_result"));
    const auto result = phone_->EventLines("baud_switch_result");
    EXPECT_NE(result[0].find(std::string("\"baud\":") + GetParam().baud + ",\"confirmed\":1"), std::string::npos)
        << result[0];
    EXPECT_EQ(phone_->EventLines("BOT ETARN BAUD " + std::to_string(GetParam().code)).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rates, ETarnBootSwitch,
                         ::testing::Values(SwitchCase{kRateCode115200, "115200"}, SwitchCase{kRateCode200000, "200000"},
                                           SwitchCase{kRateCode400000, "400000"}),
                         [](const auto& p) { return std::string("Code") + std::to_string(p.param.code); });

TEST_F(ETarnBootAgainstPhonesim, FallsBackTo57600WhenTheNewRateDoesNotWork) {
    Start({"chip = etarn", "etarn-switch-fails = yes"});
    const BootOutcome o = Boot(kRateCode115200);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.error, kETarnOk);
    EXPECT_EQ(o.endCode, kRateCode57600);
    EXPECT_TRUE(o.loaderStarted); // at 57600
    ASSERT_TRUE(phone_->WaitForEvent("baud_switch_result"));
    const auto result = phone_->EventLines("baud_switch_result");
    EXPECT_NE(result[0].find("\"baud\":57600,\"confirmed\":0"), std::string::npos) << result[0];
}

// After the first answer the PC polls 2 ms for each further one, and its next wake-up byte
// discards an answer that comes later. A chip answers at once; phonesim on a loaded machine may
// miss the 2 ms, and then the PC sound-ly ends on the wrong mask it kept, though the phone sent
// the right one. That outcome is accepted only as such, and the passing over must still be seen
// in one of three boots.
TEST_F(ETarnBootAgainstPhonesim, AWrongMaskNumberFirstIsPassedOver) {
    bool passedOver = false;
    for (int boot = 0; boot < 3 && !passedOver; ++boot) {
        SCOPED_TRACE(boot);
        if (boot > 0) TearDown();
        Start({"chip = etarn", "mask = 0x9F 0x9F 0xA3"});
        const BootOutcome o = Boot(kRateCode115200);
        const size_t syncs = phone_->EventLines("\"event\":\"boot_sync\"").size();
        passedOver = o.result == 1;
        if (passedOver) {
            EXPECT_EQ(o.mask, 0xA3);
            EXPECT_TRUE(o.loaderStarted);
            EXPECT_EQ(syncs, 3u);
        } else { // the right mask came too late
            EXPECT_EQ(o.error, kETarnUnexpected);
            EXPECT_EQ(o.mask, 0x9F);
            EXPECT_EQ(phone_->EventLines("\"answer\":\"0xA3\"").size(), 1u) << "the phone sent no right mask";
        }
    }
    EXPECT_TRUE(passedOver) << "three boots, and the right mask after the wrong ones was never taken";
}

TEST_F(ETarnBootAgainstPhonesim, OnlyWrongMaskNumbersFailTheBoot) {
    Start({"chip = etarn", "mask = 0x9F"});
    const BootOutcome o = Boot(kRateCode115200);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.error, kETarnUnexpected);
    EXPECT_EQ(o.mask, 0x9F);
    EXPECT_EQ(o.text, "received wrong E-TARN Masknumber (0x9F), expected 0xA0-0xAF");
    // Each 0x55 got its answer: all 200 attempts were made.
    EXPECT_TRUE(phone_->WaitForEvent("\"event\":\"boot_sync\"", 200));
    EXPECT_TRUE(phone_->EventLines("\"event\":\"block\"").empty());
}

TEST_F(ETarnBootAgainstPhonesim, MemoryTestErrorAfterBlock2EndsTheBoot) {
    const struct { const char* code; uint8_t error; const char* text; } cases[] = {
        {"0x11", kETarnMemoryError, "mobile memory error testing 0xFF"},
        {"0x12", kETarnMemoryError, "mobile memory error testing patterns"},
        {"0x13", kETarnMemoryError, "mobile memory error testing 0x00"},
        {"0x42", kETarnUnknownError, "mobile reports an unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Start({"chip = etarn", std::string("memtest-error = ") + c.code});
        const BootOutcome o = Boot(kRateCode115200);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.text, c.text);
        EXPECT_EQ(phone_->EventLines("\"event\":\"block\"").size(), 2u);
        LinkClose(kPort);
    }
}

TEST_F(ETarnBootAgainstPhonesim, ThePlusTakesTheInternalRamBlock1) {
    Start({"chip = etarnplus"});
    const BootOutcome o = Boot(kRateCode115200, 1);
    EXPECT_EQ(o.result, 1);
    EXPECT_TRUE(o.loaderStarted);
    EXPECT_EQ(o.endCode, kRateCode115200);
    const auto blocks = phone_->EventLines("\"event\":\"block\"");
    ASSERT_FALSE(blocks.empty());
    EXPECT_NE(blocks[0].find("\"length\":244,\"tag\":\"BOT ETARN 1 INTRAM\""), std::string::npos) << blocks[0];
}

// The internal-RAM loader does not run on a plain E-Tarn: the phone falls silent after block 1.
TEST_F(ETarnBootAgainstPhonesim, SilenceAfterABlockIsATimeOut) {
    Start({"chip = etarn"});
    const BootOutcome o = Boot(kRateCode115200, 1);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.error, kETarnTimeout);
    EXPECT_EQ(o.text, "received prompt for BOT block 1, sending Botblock 1 (internal RAM)");
    EXPECT_EQ(phone_->EventLines("block_refused").size(), 1u);
}

TEST_F(ETarnBootAgainstPhonesim, WithoutAPhoneTheSyncByteGoesUnanswered) {
    StartMachine("unplugged", nullptr);
    ASSERT_EQ(LinkOpen(kPort, kRateCode57600, 1024), 1);
    EXPECT_EQ(ETarnBoot(kPort, kRateCode115200, 0), 0);
    EXPECT_EQ(ETarnErrorCode(), kETarnNoResponse);
    EXPECT_EQ(std::string(ETarnText()), "no response from E-TARN");
}

} // namespace
