// An answer counts only if the phone can have sent it after the request went out whole: a byte
// that comes while a frame is going out, and a copy of a block that was on its way when the PC
// refused it, are never taken for the answer to a newer request.
#include "fd_capture.h"
#include "frames.h"
#include "link_fixture.h"

#include "console/messages.h"
#include "console/serialtrace.h"
#include "console/trace.h"
#include "sendrec/sendrec.h"

#include "pcseri/tarnyc.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

using namespace linktest;
using namespace std::chrono_literals;

namespace {

class StaleAnswers : public BlockLinkTest {
protected:
    void SetUp() override {
        BlockLinkTest::SetUp();
        g_rec = Recorded{};
    }
    void TearDown() override {
        if (slowLine_) {
            // Back to the update link's rate for the next test, on both sides.
            Peer().SetLine(simwire::Line{115200, 8, 'E', 1});
            ComSetDivisor(kPort, 1);
        }
        BlockLinkTest::TearDown();
    }
    // A rate at which a character takes long enough for the test's phone to answer inside it.
    void SlowLine() {
        slowLine_ = true;
        Peer().SetLine(simwire::Line{1200, 8, 'E', 1});
        ComSetDivisor(kPort, 96);
    }
    // The phone sends at about the line's pace, so that a block is on its way for a while.
    void SendAtLinePace(const Bytes& bytes) {
        for (uint8_t b : bytes) {
            Peer().Send(b);
            const auto until = std::chrono::steady_clock::now() + 100us;
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    }
    // The next ACK or NAK the PC sent at or after `from` in its byte stream; 0 if none came.
    uint8_t AwaitReply(size_t from, size_t& at) {
        for (int i = 0; i < 400; ++i) {
            const Bytes sent = SentBytes();
            for (size_t k = from; k < sent.size(); ++k) {
                if (sent[k] == kAck || sent[k] == kNak) {
                    at = k;
                    return sent[k];
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return 0;
    }
    // Where the PC's stream holds `frame` whole at or after `from`; npos if it does not come.
    size_t AwaitFrame(const Bytes& frame, size_t from) {
        for (int i = 0; i < 400; ++i) {
            const Bytes sent = SentBytes();
            if (sent.size() >= from) {
                const auto it = std::search(sent.begin() + static_cast<long>(from), sent.end(), frame.begin(), frame.end());
                if (it != sent.end()) return static_cast<size_t>(it - sent.begin()) + frame.size();
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::string::npos;
    }
    // The phone's side of one answer: the block (after `prefix`), repeated for every NAK.
    // Returns where the PC's stream stands after the ACK, npos when no ACK came.
    // The stray character comes a moment before the block, as from a phone slow to start it.
    size_t Answer(const Bytes& prefix, const Bytes& block, size_t from) {
        if (!prefix.empty()) {
            SendAtLinePace(prefix);
            std::this_thread::sleep_for(1ms);
        }
        for (int tries = 0; tries < 4; ++tries) {
            SendAtLinePace(block);
            size_t at = 0;
            const uint8_t reply = AwaitReply(from, at);
            if (reply == 0) return std::string::npos;
            from = at + 1;
            if (reply == kAck) return from;
            // NAK: the phone sends its block again
        }
        return std::string::npos;
    }

    bool slowLine_ = false;
};

// The phone puts a stray character in front of its answer to the first area test. The PC must
// receive only the copy the phone sends after the NAK; taking the copy that was on its way and
// then the phone's repeat would hand the first area's answer to the second request.
TEST_F(StaleAnswers, StrayByteBeforeAnAnswerLeavesTheNextAnswerItsOwn) {
    const uint8_t area1[8] = {0x00, 0x20, 0x00, 0x00, 0x00, 0x2F, 0xFF, 0xFF};
    const uint8_t area2[8] = {0x00, 0x30, 0x00, 0x00, 0x00, 0x3F, 0xFF, 0xFF};
    const Bytes request1 = ControlBlock(MI_TEST_AREA, Bytes(area1, area1 + 8));
    const Bytes request2 = ControlBlock(MI_TEST_AREA, Bytes(area2, area2 + 8));
    const Bytes answer1 = ControlBlock(MI_TEST_AREA_RESULT, {0x00, 0x01, 0x01});
    const Bytes answer2 = ControlBlock(MI_TEST_AREA_RESULT, {0x00, 0x02, 0x02});
    std::atomic<bool> secondRequestWhole{false};
    std::thread phone([&] {
        size_t at = AwaitFrame(request1, 0);
        if (at == std::string::npos) return;
        Peer().Send(kAck);
        at = Answer({0x3F}, answer1, at);
        if (at == std::string::npos) return;
        at = AwaitFrame(request2, at);
        if (at == std::string::npos) return;
        secondRequestWhole = true;
        Peer().Send(kAck);
        Answer({}, answer2, at);
    });
    uint8_t got1[kAnswerBufferSize] = {};
    uint8_t got2[kAnswerBufferSize] = {};
    testsupport::FdCapture out(1);
    uint16_t r = SendControlBlock(kPort, MI_TEST_AREA, 8, area1);
    ExchangeControlBlock(kPort, got1, RecordErrorInfo, RecordFailure, MI_TEST_AREA_RESULT, r, 3);
    r = SendControlBlock(kPort, MI_TEST_AREA, 8, area2);
    ExchangeControlBlock(kPort, got2, RecordErrorInfo, RecordFailure, MI_TEST_AREA_RESULT, r, 3);
    const std::string text = out.Stop();
    phone.join();
    EXPECT_EQ(g_rec.failures, 0);
    EXPECT_EQ(Bytes(got1, got1 + 5), (Bytes{MI_TEST_AREA_RESULT, 3, 0x00, 0x01, 0x01}));
    EXPECT_EQ(Bytes(got2, got2 + 5), (Bytes{MI_TEST_AREA_RESULT, 3, 0x00, 0x02, 0x02}))
        << "the second area's answer must be its own";
    EXPECT_TRUE(secondRequestWhole) << "the second request never reached the phone whole";
    EXPECT_NE(text.find("the received character :3Fh is not valid\n"), std::string::npos) << text;
}

// A byte that comes while the frame goes out, even at the look after its last byte, is not the
// frame's answer: here the phone's ACK of something else, with the frame itself refused.
TEST_F(StaleAnswers, AckDuringTheFrameIsNotItsAnswer) {
    SlowLine();
    const Bytes frame = ControlBlock(MI_GIVE_FLASH_SIZE, {});
    std::atomic<int> seen{0};
    Phone().OnRaw([&](uint8_t) {
        const int n = ++seen;
        // One character time before the last byte is written the ACK is on its way back.
        if (n == static_cast<int>(frame.size()) - 3) Peer().Send(kAck);
        if (n == static_cast<int>(frame.size())) Peer().Send(kNak);
        if (n == 2 * static_cast<int>(frame.size())) Peer().Send(kAck);
    });
    const uint16_t r = SendFrame(kPort, frame.data(), static_cast<uint16_t>(frame.size()));
    EXPECT_EQ(r, kSendOk);
    EXPECT_EQ(GetLinkState().nakCount, 1u) << "the refusal is the frame's answer";
    ASSERT_TRUE(WaitSent(2 * frame.size()));
    Bytes twice = frame;
    twice.insert(twice.end(), frame.begin(), frame.end());
    EXPECT_EQ(SentBytes(), twice) << "the refused frame goes out once more";
}

// The boot ROM answered the wake-up twice; the second prompt still waits when the first boot
// block goes out, and the ROM refuses that block. The refusal is the block's answer: the boot
// starts again, and the block is sent once more before the next one.
TEST_F(StaleAnswers, PromptWaitingBeforeABootBlockIsNotItsPrompt) {
    const uint8_t first[] = {0x11, 0x22, 0x33};
    const uint8_t second[] = {0x44, 0x55};
    BootBlock list[kBootBlockEntries] = {};
    list[0] = BootBlock{"first", first, sizeof first, 1};
    list[1] = BootBlock{"second", second, sizeof second, 1};
    std::mutex mu;
    std::vector<Bytes> blocks;
    Bytes block;
    int wakeUps = 0;
    // Blocks received at each wake-up byte: a PC that heard no prompt within its polls sends
    // 0x00 again, more often on a loaded machine, so the rounds count, not the bytes.
    std::set<size_t> wakeRounds;
    Phone().OnRaw([&](uint8_t byte) {
        std::lock_guard<std::mutex> lock(mu);
        if (block.empty() && byte == 0x00) {
            // Awake: the first time two prompts, as for two wake-up bytes.
            Peer().Send(++wakeUps == 1 ? Bytes{0xA5, 0xA5} : Bytes{0xA5});
            wakeRounds.insert(blocks.size());
            return;
        }
        block.push_back(byte);
        if (block.size() < static_cast<size_t>(block[0]) + 2u) return;
        blocks.push_back(block);
        block.clear();
        if (blocks.size() == 1) Peer().Send(0x3F); // the first copy of the first block is refused
        else if (blocks.back()[0] == sizeof first) Peer().Send(0xA5);
    });
    const uint16_t r = TarnBoot(kPort, list, 2, 1);
    EXPECT_EQ(r, kTarnBootTaken);
    const Bytes b1 = {sizeof first, 0x11, 0x22, 0x33, 0x11 ^ 0x22 ^ 0x33};
    const Bytes b2 = {sizeof second, 0x44, 0x55, 0x44 ^ 0x55};
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (blocks.size() >= 3) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(blocks, (std::vector<Bytes>{b1, b1, b2})) << "the refused block went unnoticed";
    EXPECT_EQ(wakeRounds, (std::set<size_t>{0, 1})) << "one wake-up at the start, one after the refusal";
}

} // namespace
