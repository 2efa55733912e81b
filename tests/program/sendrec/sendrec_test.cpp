#include "fd_capture.h"
#include "frames.h"
#include "link_fixture.h"

#include "console/messages.h"
#include "console/serialtrace.h"
#include "console/trace.h"
#include "progstate/progstate.h"
#include "sendrec/sendrec.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace linktest;
using namespace std::chrono_literals;

namespace {

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new LinkMachine(kBlockLink, [] { MsgSetLanguage(1); }));

const Bytes kAckOnly = {kAck};

class SendRec : public BlockLinkTest {
protected:
    void SetUp() override {
        BlockLinkTest::SetUp();
        g_rec = Recorded{};
        std::fill(std::begin(answer_), std::end(answer_), 0xEE);
    }
    uint8_t answer_[kAnswerBufferSize];
};

TEST_F(SendRec, ControlBlocksHaveTheirFrameAndCheckByte) {
    Phone().Respond([](int, const Bytes&) { return kAckOnly; });
    EXPECT_EQ(SendControlBlock(kPort, MI_GIVE_FLASH_SIZE, 0, nullptr), kSendOk);
    const uint8_t we = 5;
    EXPECT_EQ(SendControlBlock(kPort, MI_GIVE_FLASH_CODE, 1, &we), kSendOk);
    EXPECT_EQ(SendEot(kPort), kSendOk);
    ASSERT_TRUE(WaitSent(19));
    const Bytes expected = {0xFF, 0xFF, 0xFF, 0x01, 0x21, 0xFE ^ 0x21,
                            0xFF, 0xFF, 0xFF, 0x02, 0x32, 0x05, 0xFF ^ 0x02 ^ 0x32 ^ 0x05,
                            0xFF, 0xFF, 0xFF, 0x01, 0x04, 0xFA};
    EXPECT_EQ(SentBytes(), expected);
}

TEST_F(SendRec, ManyRecordsShowProgressEveryThirtyBlocks) {
    Bytes image;
    const int records = 100;
    for (int i = 0; i < records; ++i) {
        const Bytes r = Record(0x010000u + 64u * i, i == records - 1 ? 17 : 64, static_cast<uint8_t>(i));
        image.insert(image.end(), r.begin(), r.end());
    }
    Phone().Respond([](int, const Bytes&) { return kAckOnly; });
    SetTransferMode(kTransferMobileSoftware);
    testsupport::FdCapture out(1);
    EXPECT_EQ(daten_senden(kPort, image.data(), static_cast<uint32_t>(image.size()), records, kDisplayProgress),
              kSendOk);
    const std::string text = out.Stop();
    SetTransferMode(kTransferNone);
    EXPECT_EQ(text, "\rtransmitted:     1 kbyte  ( 30%)"
                    "\rtransmitted:     3 kbyte  ( 60%)"
                    "\rtransmitted:     5 kbyte  ( 90%)"
                    "\rtransmitted:     6 kbyte  (100%)");
    ASSERT_TRUE(WaitSent(image.size()));
    EXPECT_EQ(SentBytes(), image);
    EXPECT_EQ(GetLinkState().blocksSent, records);
}

TEST_F(SendRec, NakWhileSendingStopsTheFrameAndResendsAfterAPause) {
    const Bytes record = Record(0x123456, 64, 1);
    // At 115200 the frame is out in 6 ms, less than the device's thread may wait for its turn on
    // a loaded machine, and the NAK would answer the whole frame: at 9600 it has 75 ms to cut it.
    ComClose(kPort);
    ComOpen(kPort, 12, kFramingEven, 0);
    ComSetRts(kPort, 1);
    Peer().SetLine({9600, 8, 'E', 1});
    // The frame collector cannot follow a cut frame: watch the raw bytes, and NAK on the third
    // as it comes in (a thread of the test's own may be woken too late on a busy machine).
    std::atomic<int> seen{0};
    Phone().OnRaw([&](uint8_t) {
        if (++seen == 3) Peer().Send(kNak);
    });
    std::thread phone([&] {
        ASSERT_TRUE(WaitSent(3));
        // The repeated frame follows the cut one: answer it once it is whole.
        for (int i = 0; i < 500; ++i) {
            const Bytes sent = SentBytes();
            if (sent.size() > record.size() && std::search(sent.begin() + 1, sent.end(), record.begin(),
                                                           record.end()) != sent.end()) {
                Peer().Send(kAck);
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    const uint16_t result = daten_senden(kPort, record.data(), static_cast<uint32_t>(record.size()), 1, 0);
    phone.join();
    EXPECT_EQ(result, kSendOk);
    const auto sent = Sent();
    // Find where the second attempt begins: the last occurrence of the whole frame.
    const Bytes bytes = SentBytes();
    const auto second = std::find_end(bytes.begin(), bytes.end(), record.begin(), record.end());
    ASSERT_NE(second, bytes.end());
    const size_t firstAttempt = static_cast<size_t>(second - bytes.begin());
    EXPECT_GE(firstAttempt, 3u);
    EXPECT_LT(firstAttempt, record.size()) << "the NAK must cut the first attempt short";
    const auto gap = sent[firstAttempt].at - sent[firstAttempt - 1].at;
    EXPECT_GE(gap, 290ms);
    EXPECT_EQ(GetLinkState().nakCount, 1u);
}

TEST_F(SendRec, LeadByteInsteadOfAckHandsOverToTheExchange) {
    const Bytes answer = ControlBlock(MI_FLASH_SIZE, {0x20, 0x00});
    Phone().Respond([&](int frame, const Bytes&) { return frame == 0 ? answer : Bytes{}; });
    const uint16_t r = SendControlBlock(kPort, MI_GIVE_FLASH_SIZE, 0, nullptr);
    EXPECT_EQ(r, kSendPhoneBlock);
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_FLASH_SIZE, r, 3);
    EXPECT_EQ(g_rec.failures, 0);
    EXPECT_EQ(Bytes(answer_, answer_ + 4), (Bytes{MI_FLASH_SIZE, 2, 0x20, 0x00}));
    ASSERT_TRUE(WaitSent(7));
    EXPECT_EQ(SentBytes().back(), kAck);
}

TEST_F(SendRec, OversizedPhoneBlockIsRefusedAndTakenWhenRepeated) {
    const Bytes good = ControlBlock(MI_FLASH_SIZE, {0x01, 0x02});
    std::chrono::steady_clock::time_point badSent;
    Phone().OnRaw([&](uint8_t byte) {
        if (byte == kNak) Peer().Send(good);
    });
    std::thread phone([&] {
        std::this_thread::sleep_for(50ms);
        badSent = std::chrono::steady_clock::now();
        Peer().Send(Bytes{0xFF, 0xFF, 0xFF, 0x50, MI_FLASH_SIZE}); // announces 79 data bytes
    });
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_FLASH_SIZE, kSendOk, 3);
    phone.join();
    EXPECT_EQ(g_rec.failures, 0);
    EXPECT_EQ(Bytes(answer_, answer_ + 4), (Bytes{MI_FLASH_SIZE, 2, 0x01, 0x02}));
    ASSERT_TRUE(WaitSent(2));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].byte, kNak);
    EXPECT_GE(sent[0].at - badSent, 10ms);
    EXPECT_EQ(sent[1].byte, kAck);
}

// The phone stops inside its block: had the missing data byte and check byte counted as 0xFF,
// these bytes would pass the check (FF ^ 03 ^ 22 ^ DE ^ FF = FF, the missing check byte).
TEST_F(SendRec, BlockCutOffInsideIsRefusedAndTakenWhenRepeated) {
    const Bytes good = ControlBlock(MI_FLASH_SIZE, {0xDE, 0x00});
    Phone().OnRaw([&](uint8_t byte) {
        if (byte == kNak) Peer().Send(good);
    });
    Peer().Send(Bytes{0xFF, 0xFF, 0xFF, 0x03, MI_FLASH_SIZE, 0xDE});
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_FLASH_SIZE, kSendOk, 3);
    EXPECT_EQ(g_rec.failures, 0);
    EXPECT_EQ(Bytes(answer_, answer_ + 4), (Bytes{MI_FLASH_SIZE, 2, 0xDE, 0x00}));
    ASSERT_TRUE(WaitSent(2));
    EXPECT_EQ(SentBytes(), (Bytes{kNak, kAck}));
}

// A receive overflow stands until the port is reopened: the wait ends at once in the failure
// handler instead of refusing the same "byte" again and again.
TEST_F(SendRec, OverflowWhileWaitingEndsInTheFailureHandler) {
    Peer().Send(Bytes(2100, 0x42));
    for (int i = 0; i < 300 && ComGetByte(kPort) != COM_OVERFLOW; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(ComGetByte(kPort), COM_OVERFLOW);
    testsupport::FdCapture out(1);
    const auto start = std::chrono::steady_clock::now();
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_FLASH_SIZE, kSendOk, 10);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string text = out.Stop();
    EXPECT_EQ(g_rec.failures, 1);
    EXPECT_EQ(g_rec.failureResult, kSendOk);
    EXPECT_LT(took, 1s);
    EXPECT_EQ(text.find("is not valid"), std::string::npos) << text;
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SendRec, TextBlockIsPrintedAndEndsTheExchange) {
    Peer().Send(ControlBlock(MI_TEXT, {'E', 'X', 'I', 'T', '\n'}));
    testsupport::FdCapture out(1);
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_FLASH_SIZE, kSendOk, 10);
    const std::string text = out.Stop();
    EXPECT_EQ(answer_[0], MI_TEXT);
    EXPECT_EQ(text, "EXIT\n");
    EXPECT_EQ(g_rec.failures, 0);
    ASSERT_TRUE(WaitSent(1));
    EXPECT_EQ(SentBytes(), Bytes{kAck});
}

TEST_F(SendRec, ErrorInformationReachesItsHandler) {
    Peer().Send(ControlBlock(MI_ERROR_INFO, {0x70, 0x01, 0x23, 0x45}));
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_FLASH_SIZE, kSendOk, 10);
    EXPECT_EQ(g_rec.errorInfos, 1);
    EXPECT_EQ(g_rec.errorInfo, (Bytes{MI_ERROR_INFO, 4, 0x70, 0x01, 0x23, 0x45}));
    // An error report is taken even where no particular answer is expected.
    Peer().Send(ControlBlock(MI_ERROR_INFO, {0x86}));
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_NONE_EXPECTED, kSendOk, 10);
    EXPECT_EQ(g_rec.errorInfos, 2);
}

TEST_F(SendRec, NoneExpectedAcceptsAnyAnswerWithoutAcknowledging) {
    Peer().Send(ControlBlock(0x33, {0x01}));
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_NONE_EXPECTED, kSendOk, 10);
    EXPECT_EQ(answer_[0], 0x33);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Sent().empty());
    // Without a wait count nothing is read at all.
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_NONE_EXPECTED, kSendOk, 0);
    EXPECT_EQ(g_rec.failures, 0);
}

TEST_F(SendRec, FailedSendGoesToTheFailureHandler) {
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_FLASH_SIZE, kSendNakLimit, 3);
    EXPECT_EQ(g_rec.failures, 1);
    EXPECT_EQ(g_rec.failureResult, kSendNakLimit);
}

// The phone's block began in place of the ACK (send result 255) but could not be read, and its
// repetition never came: the handler hears of a wait that ended empty (0), not of a block that
// is there to be received.
TEST_F(SendRec, BrokenPhoneBlockNeverRepeatedReportsAnEmptyWait) {
    Bytes broken = ControlBlock(MI_FLASH_SIZE, {0x20, 0x00});
    broken.back() ^= 0x5A;
    Phone().Respond([&](int frame, const Bytes&) { return frame == 0 ? broken : Bytes{}; });
    const uint16_t r = SendControlBlock(kPort, MI_GIVE_FLASH_SIZE, 0, nullptr);
    ASSERT_EQ(r, kSendPhoneBlock);
    testsupport::FdCapture out(1);
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_FLASH_SIZE, r, 1);
    const std::string text = out.Stop();
    EXPECT_EQ(g_rec.failures, 1);
    EXPECT_EQ(g_rec.failureResult, kSendOk);
    EXPECT_NE(text.find("\nNothing else received\n"), std::string::npos) << text;
    ASSERT_TRUE(WaitSent(7));
    EXPECT_EQ(SentBytes().back(), kNak);
}

TEST_F(SendRec, EndlessRubbishCannotKeepTheExchangeWaiting) {
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        while (!stop) {
            Peer().Send(0x42);
            std::this_thread::sleep_for(5ms);
        }
    });
    testsupport::FdCapture out(1);
    ExchangeControlBlock(kPort, answer_, RecordErrorInfo, RecordFailure, MI_FLASH_SIZE, kSendOk, 3);
    const std::string text = out.Stop();
    stop = true;
    noise.join();
    EXPECT_EQ(g_rec.failures, 1);
    EXPECT_EQ(g_rec.failureResult, kSendOk);
    EXPECT_NE(text.find("could not resynchronize, communication aborted\n"), std::string::npos);
    EXPECT_NE(text.find("the received character :42h is not valid\n"), std::string::npos);
}

TEST_F(SendRec, EmvModeSkipsARefusedFrameAndCountsIt) {
    ASSERT_EQ(TraceOpenSerial(1, 2, 115200, 1), 1); // trace port COM2, EMV test on
    ASSERT_EQ(EmvModeActive(), 1);
    SetEmvWaitTime(0);
    Bytes image;
    for (int i = 0; i < 3; ++i) {
        const Bytes r = Record(0x2000u + 64u * i, 64, static_cast<uint8_t>(i));
        image.insert(image.end(), r.begin(), r.end());
    }
    Phone().Respond([](int frame, const Bytes&) { return frame == 1 ? Bytes{kNak} : kAckOnly; });
    SetTransferMode(kTransferMobileSoftware);
    EXPECT_EQ(daten_senden(kPort, image.data(), static_cast<uint32_t>(image.size()), 3, kDisplayNone), kSendOk);
    SetTransferMode(kTransferNone);
    EXPECT_EQ(Phone().Frames(), 3) << "the refused frame is not sent again";
    EXPECT_EQ(GetLinkState().blocksFailed, 1);
    EXPECT_EQ(EmvFailed(), 1);
    ComClose(1);
}

// The unknown-MI exit ends the process: run it in a child.
TEST(SendRecDeath, UnknownMiEndsTheRunWith91) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ResetProgramState();
            ComOpen(kPort, 1, kFramingEven, 0);
            for (int i = 0; i < 400 && !LinkMachine::peer->Connected(); ++i) usleep(5000);
            LinkMachine::peer->Send(ControlBlock(0x77, {0x01, 0x02}));
            uint8_t answer[kAnswerBufferSize];
            ExchangeControlBlock(kPort, answer, RecordErrorInfo, RecordFailure, MI_FLASH_SIZE, kSendOk, 10);
        },
        ::testing::ExitedWithCode(91), "");
}

} // namespace
