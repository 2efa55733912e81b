// The E-Tarn boot against a scripted boot ROM: what goes over the line byte by byte, and the
// texts of answers the simulator never gives.
#include "simwire_peer.h"
#include "machine.h"

#include "images/blob.h"
#include "images/etarn_blocks.h"
#include "pcseri/etarn.h"
#include "multiport/linkport.h"
#include "progstate/progstate.h"
#include "servicelink/servicelink.h"
#include "serial/timer.h"
#include "vpc/vpc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using testsupport::SimwirePeer;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPort = 0;
constexpr uint8_t kPrompt = 0xA5;

// A boot ROM that answers the sync byte with 0xA0 and then each whole block with the next
// answer of its script (default: the prompt). It records the blocks and the DTR line.
class ScriptedRom {
public:
    explicit ScriptedRom(SimwirePeer& peer) : peer_(peer) {
        peer_.SetOnByte([this](SimwirePeer& p, const SimwirePeer::Received& r) { OnByte(p, r.byte); });
    }
    ~ScriptedRom() { peer_.SetOnByte(nullptr); }

    void Script(std::vector<Bytes> answers) {
        std::lock_guard<std::mutex> lock(mu_);
        answers_ = std::move(answers);
    }
    std::vector<Bytes> Blocks() {
        std::lock_guard<std::mutex> lock(mu_);
        return blocks_;
    }
    bool DtrDuringSync() {
        std::lock_guard<std::mutex> lock(mu_);
        return dtrDuringSync_;
    }
    bool DtrDuringBlocks() {
        std::lock_guard<std::mutex> lock(mu_);
        return dtrDuringBlocks_;
    }

private:
    void OnByte(SimwirePeer& p, uint8_t byte) {
        Bytes answer;
        {
            std::lock_guard<std::mutex> lock(mu_);
            const bool dtr = p.PcPins() & 1;
            if (!synced_) {
                if (byte != 0x55) return;
                dtrDuringSync_ = dtrDuringSync_ && dtr;
                synced_ = true;
                answer = {0xA0};
            } else {
                if (block_.empty() && byte == 0x55 && blocks_.empty()) return; // surplus sync bytes
                dtrDuringBlocks_ = dtrDuringBlocks_ || dtr;
                block_.push_back(byte);
                if (block_.size() < static_cast<size_t>(block_[0]) + 2u) return;
                blocks_.push_back(block_);
                block_.clear();
                const size_t n = blocks_.size() - 1;
                answer = n < answers_.size() ? answers_[n] : Bytes{kPrompt};
            }
        }
        if (!answer.empty()) p.Send(answer);
    }

    SimwirePeer& peer_;
    std::mutex mu_;
    std::vector<Bytes> answers_;
    std::vector<Bytes> blocks_;
    Bytes block_;
    bool synced_ = false;
    bool dtrDuringSync_ = true;
    bool dtrDuringBlocks_ = false;
};

class ETarnBootScripted : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = std::make_unique<SimwirePeer>(simwire::Line{57600, 8, 'N', 1});
        rom_ = std::make_unique<ScriptedRom>(*peer_);
        setenv("TAVO_COM1", peer_->Address().c_str(), 1);
        for (const char* v : {"TAVO_COM2", "TAVO_COM3", "TAVO_COM4"}) setenv(v, "none", 1);
        testsupport::BootOrResetMachine();
        ResetProgramState();
        TimerCalibrate();
        ASSERT_EQ(LinkOpen(kPort, kRateCode57600, 1024), 1);
    }
    void TearDown() override {
        LinkClose(kPort);
        rom_.reset();
        peer_.reset();
    }

    std::unique_ptr<SimwirePeer> peer_;
    std::unique_ptr<ScriptedRom> rom_;
};

Bytes Framed(const ETarnBootBlock& b) {
    Bytes framed{static_cast<uint8_t>(b.length)};
    uint8_t x = 0;
    for (uint16_t i = 0; i < b.length; ++i) {
        framed.push_back(b.data[i]);
        x ^= b.data[i];
    }
    framed.push_back(x);
    return framed;
}

TEST_F(ETarnBootScripted, BlocksGoOutAsLengthDataAndXorWithTheIgnitionOffAfterTheSync) {
    Bytes loaderStart{0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x01 ^ 0x01 ^ 0xFF};
    rom_->Script({{kPrompt}, {kPrompt}, {kPrompt}, {kPrompt}, {kPrompt}, loaderStart});
    ASSERT_EQ(ETarnBoot(kPort, kRateCode57600, 0), 1) << ETarnText();
    uint8_t answer[kETarnAnswerSize] = {};
    const int count = ReceiveETarnAnswer(kPort, answer); // the ROM has all six blocks then
    EXPECT_EQ(Bytes(answer, answer + count), loaderStart);
    const std::vector<Bytes> blocks = rom_->Blocks();
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks[0], Framed(ETarnBlock1(0)));
    for (int n = 2; n <= 6; ++n) EXPECT_EQ(blocks[n - 1], Framed(ETarnBlock(n))) << "block " << n;
    EXPECT_TRUE(rom_->DtrDuringSync());
    EXPECT_FALSE(rom_->DtrDuringBlocks());
}

struct WrongAnswer {
    const char* what;
    uint16_t target;
    std::vector<Bytes> script;
    const char* text;
};

TEST_F(ETarnBootScripted, AWrongByteInPlaceOfAPromptNamesWhatWasAwaited) {
    const WrongAnswer cases[] = {
        {"block 2", kRateCode57600, {{0x33}},
         "received unknown character (0x33), expecting prompt (0xA5) for BOT block 2"},
        {"block 4", kRateCode57600, {{kPrompt}, {kPrompt}, {0x00}},
         "received unknown character (0x00), expecting prompt (0xA5) for BOT block 4"},
        {"block 5", kRateCode57600, {{kPrompt}, {kPrompt}, {kPrompt}, {0x07}},
         "received unknown character (0x07), expecting prompt (0xA5) for BOT block 5"},
        {"block 6", kRateCode57600, {{kPrompt}, {kPrompt}, {kPrompt}, {kPrompt}, {0x15}},
         "received unknown character (0x15), expecting prompt (0xA5) for BOT block 6"},
        {"switch block", kRateCode115200, {{kPrompt}, {kPrompt}, {kPrompt}, {0x06}},
         "received unknown character (0x06), expecting prompt (0xA5) for BOT block \"Switch Baudrate\""},
        {"switch acknowledge", kRateCode115200, {{kPrompt}, {kPrompt}, {kPrompt}, {kPrompt}, {0x5A}},
         "received unknown character (0x5A), expecting ACK (0xA5) for BOT block \"Switch Baudrate\""},
        {"block 3 prompt", kRateCode57600, {{kPrompt}, {0x12}},
         "expecting prompt (0xA5) for BOT block 3, received: 12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        rom_->Script(c.script);
        EXPECT_EQ(ETarnBoot(kPort, c.target, 0), 0);
        EXPECT_EQ(ETarnErrorCode(), kETarnUnexpected);
        EXPECT_EQ(std::string(ETarnText()), c.text);
    }
}

// An answer block after block 2 that is cut short: what came is shown, the boot fails.
TEST_F(ETarnBootScripted, ACutAnswerAfterBlock2IsShownAsItCame) {
    rom_->Script({{kPrompt}, {0xFF, 0xFF, 0xFF, 0x02, 0x18}});
    EXPECT_EQ(ETarnBoot(kPort, kRateCode57600, 0), 0);
    EXPECT_EQ(ETarnErrorCode(), kETarnUnexpected);
    EXPECT_EQ(std::string(ETarnText()), "expecting prompt (0xA5) for BOT block 3, received: FF FF FF 02 18");
}

} // namespace
