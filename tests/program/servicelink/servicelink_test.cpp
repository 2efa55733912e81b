// The service-link library against a scripted phone on COM2: opening and closing, rate
// codes, the ping with and without the AT switch, frame reception and the memory request.
#include "link_fixture.h"

#include "servicelink/phonecheck.h"
#include "servicelink/servicelink.h"

#include <csignal>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <unistd.h>

namespace linktest {
namespace {

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LinkMachine(kLinkPorts));

constexpr simwire::Line kServiceLine{57600, 8, 'N', 1};
constexpr simwire::Line kAtLine{19200, 8, 'N', 1};

// A phone's normal-mode software as far as the library needs it: frames at 57600, or AT
// mode at 19200 with every character echoed and one switch command that it knows.
class ScriptedPhone {
public:
    struct Frame {
        uint8_t type;
        Bytes data;
    };
    bool answerPing = true;
    std::string atCommand;  // "" : no AT mode; else the command that switches ("at^svcb=1")
    std::string atAnswer = "OK\r";

    void Attach(SimwirePeer& peer) {
        peer.SetLine(atCommand.empty() ? kServiceLine : kAtLine);
        atMode_ = !atCommand.empty();
        peer.SetOnByte([this](SimwirePeer& p, const SimwirePeer::Received& r) { OnByte(p, r); });
    }
    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> lock(mu_);
        return frames_;
    }
    std::vector<std::string> AtLines() {
        std::lock_guard<std::mutex> lock(mu_);
        return atLines_;
    }

private:
    void OnByte(SimwirePeer& p, const SimwirePeer::Received& r) {
        if (r.reception != simwire::Reception::Intact) return;
        std::lock_guard<std::mutex> lock(mu_);
        if (atMode_) {
            p.Send(r.byte);
            if (r.byte != '\r') {
                line_ += static_cast<char>(r.byte);
                return;
            }
            atLines_.push_back(line_);
            const bool known = line_ == atCommand;
            line_.clear();
            if (!known) {
                p.Send(Bytes{'E', 'R', 'R', 'O', 'R', '\r'});
                return;
            }
            p.Send(Bytes(atAnswer.begin(), atAnswer.end()));
            if (atAnswer == "OK\r") {
                atMode_ = false;
                p.SetLine(kServiceLine);
            }
            return;
        }
        head_.push_back(r.byte);
        if (head_.size() == 3 && (head_[0] ^ head_[1]) != head_[2]) head_.erase(head_.begin());
        if (head_.size() < 3 || head_.size() < 3u + head_[1]) return;
        Frame f{head_[0], Bytes(head_.begin() + 3, head_.end())};
        head_.clear();
        frames_.push_back(f);
        if (f.type == 2 && f.data == Bytes{0x14} && answerPing) p.Send(Bytes{2, 2, 0, 0x14, 0xAA});
    }

    std::mutex mu_;
    bool atMode_ = false;
    std::string line_;
    Bytes head_;
    std::vector<Frame> frames_;
    std::vector<std::string> atLines_;
};

class ServiceLink : public LinkTest {
protected:
    void TearDown() override {
        Peer().SetOnByte(nullptr);
        LinkTest::TearDown();
    }
    void Open(ScriptedPhone& phone) {
        phone.Attach(Peer());
        ASSERT_EQ(LinkOpen(kDevicePort, kLinkRateCode57600, 1024), 1);
        ASSERT_TRUE(WaitFor([&] { return Peer().Connected(); }));
    }
    size_t Pings(ScriptedPhone& phone) {
        size_t n = 0;
        for (const auto& f : phone.Frames()) n += f.type == 2 && f.data == Bytes{0x14};
        return n;
    }
};

void OtherBreakHandler(int) {}

TEST_F(ServiceLink, OpenRefusesSmallBuffersAndSecondOpensAndHoldsCtrlC) {
    vpc::Signal(SIGINT, OtherBreakHandler);
    EXPECT_EQ(LinkOpen(kDevicePort, 7, 257), 0);
    EXPECT_EQ(LinkOpen(4, 7, 1024), 0);
    ASSERT_EQ(LinkOpen(kDevicePort, 7, 258), 1);
    EXPECT_EQ(LinkOpen(kDevicePort, 7, 1024), 0);
    EXPECT_EQ(LinkIsOpen(kDevicePort), 1);
    EXPECT_EQ(LinkPortRate(kDevicePort), 57600u);
    ASSERT_EQ(LinkOpen(kLoopPort, 3, 1024), 1);
    EXPECT_EQ(LinkClose(kDevicePort), 0);
    EXPECT_EQ(vpc::Signal(SIGINT, LinkBreakHandler), LinkBreakHandler) << "held while a port is open";
    EXPECT_EQ(LinkClose(kLoopPort), 0);
    EXPECT_EQ(vpc::Signal(SIGINT, SIG_DFL), OtherBreakHandler) << "given back with the last port";
    EXPECT_EQ(LinkClose(kLoopPort), 0);
    EXPECT_EQ(LinkPortIsOpen(kLoopPort), 0);
}

// The end of the run closes what the library still has open: the UARTs' interrupts go back.
TEST_F(ServiceLink, CloseAllGivesBackEveryPort) {
    const uint8_t mask = PicMask();
    const vpc::Isr com1 = vpc::GetVector(0x0C), com2 = vpc::GetVector(0x0B);
    ASSERT_EQ(LinkOpen(kLoopPort, 7, 1024), 1);
    ASSERT_EQ(LinkOpen(kDevicePort, 7, 1024), 1);
    EXPECT_NE(PicMask(), mask);
    LinkCloseAll();
    EXPECT_EQ(LinkIsOpen(kLoopPort), 0);
    EXPECT_EQ(LinkIsOpen(kDevicePort), 0);
    EXPECT_EQ(LinkPortIsOpen(kDevicePort), 0);
    EXPECT_EQ(PicMask(), mask);
    EXPECT_EQ(vpc::GetVector(0x0C), com1);
    EXPECT_EQ(vpc::GetVector(0x0B), com2);
}

TEST_F(ServiceLink, RateCodes) {
    const uint32_t rates[] = {4800,   9600,   14400,  19200,  23040,  28800,  38400,
                              57600,  100000, 115200, 200000, 230000, 400000, 460000};
    for (uint16_t code = 0; code < 14; ++code) EXPECT_EQ(LinkRateValue(code), rates[code]) << code;
    EXPECT_EQ(LinkRateValue(14), 57600u);
    EXPECT_EQ(LinkRateValue(0xFFFF), 57600u);

    ASSERT_EQ(LinkOpen(kLoopPort, 5, 1024), 1);
    EXPECT_EQ(LinkRateCode(kLoopPort), 5);
    EXPECT_EQ(LinkSetRate(kLoopPort, 10), 1);
    EXPECT_EQ(LinkRateCode(kLoopPort), 10);
    EXPECT_EQ(LinkPortRate(kLoopPort), 200000u);
    EXPECT_EQ(LinkSetRate(kLoopPort, 11), 0) << "230000 baud has no divisor";
    EXPECT_EQ(LinkRateCode(kLoopPort), 10);
    EXPECT_EQ(LinkPortRate(kLoopPort), 200000u);
    EXPECT_EQ(LinkOpen(kDevicePort, 13, 1024), 0);
    EXPECT_EQ(LinkSetRate(kDevicePort, 3), 0) << "not open";
}

TEST_F(ServiceLink, PingAnsweredAtOnce) {
    ScriptedPhone phone;
    Open(phone);
    EXPECT_EQ(LinkCheck(kDevicePort, 0), 0xAA);
    EXPECT_EQ(Pings(phone), 1u);
    EXPECT_TRUE(phone.AtLines().empty());
}

TEST_F(ServiceLink, SilentPhoneGetsThreePingsWithoutAtSwitch) {
    ScriptedPhone phone;
    phone.answerPing = false;
    Open(phone);
    const uint32_t start = vpc::ClockMs();
    EXPECT_EQ(LinkCheck(kDevicePort, 1), 0);
    const uint32_t took = vpc::ClockMs() - start;
    EXPECT_EQ(Pings(phone), 3u);
    EXPECT_GE(took, 3u * 240u) << "each try waits the receive time-out of 250 ms";
    EXPECT_LE(took, 3u * 400u);
}

TEST_F(ServiceLink, SilentPhoneWithAtSwitchReturnsToTheRateBefore) {
    ScriptedPhone phone;
    phone.answerPing = false;
    Open(phone);
    EXPECT_EQ(LinkCheck(kDevicePort, 0), 0);
    EXPECT_EQ(Pings(phone), 3u);
    EXPECT_EQ(LinkRateCode(kDevicePort), 7);
    EXPECT_EQ(LinkPortRate(kDevicePort), 57600u);
}

// A phone in AT mode knowing only the second switch command: the first gets "ERROR", the
// second "OK", and the ping after the switch is answered.
TEST_F(ServiceLink, AtSwitchBringsAPhoneInAtModeToTheServiceLink) {
    ScriptedPhone phone;
    phone.atCommand = "at^svcb=1";
    Open(phone);
    EXPECT_EQ(LinkCheck(kDevicePort, 0), 0xAA);
    EXPECT_EQ(phone.AtLines(), (std::vector<std::string>{"at^sqwe=1", "at^svcb=1"}));
    EXPECT_EQ(Pings(phone), 1u) << "the first ping at 57600 is not heard in AT mode";
    EXPECT_EQ(LinkRateCode(kDevicePort), 7);
}

TEST_F(ServiceLink, AtSwitchAnswers) {
    struct Case {
        const char* what;
        std::string command, answer;
        int result;
    };
    const Case cases[] = {
        {"first command known", "at^sqwe=1", "OK\r", 1},
        {"an answer of 20 bytes or more", "at^sqwe=1", "OK\r and much more", 0},
        {"no phone in AT mode, no ping", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPhone phone;
        phone.atCommand = c.command;
        phone.atAnswer = c.answer;
        phone.answerPing = false;
        Open(phone);
        ASSERT_EQ(LinkSetRate(kDevicePort, 3), 1);
        EXPECT_EQ(LinkAtSwitch(kDevicePort), c.result);
        Peer().SetOnByte(nullptr);
        LinkClose(kDevicePort);
    }
}

TEST_F(ServiceLink, ReceiveMatchesTypeAndFirstByteAndKeepsToTheCallersRoom) {
    ScriptedPhone phone;
    phone.answerPing = false;
    Open(phone);
    Bytes longText(255, 'x');
    longText.insert(longText.begin(), {9, 255, 9 ^ 255});
    Peer().Send(Bytes{14, 2, 12, 3, 0x10}); // version answer: not what is awaited
    Peer().Send(longText);
    ASSERT_TRUE(WaitRx(kDevicePort, 5 + 258));
    uint8_t type = 0;
    uint8_t data[16] = {};
    EXPECT_EQ(LinkReceiveFrame(kDevicePort, 9, 0, &type, data, sizeof data), 255);
    EXPECT_EQ(type, 9);
    EXPECT_EQ(data[15], 'x');

    const uint32_t start = vpc::ClockMs();
    EXPECT_EQ(LinkReceiveFrame(kDevicePort, 14, 3, &type, data, sizeof data), 0) << "dropped on the way";
    const uint32_t took = vpc::ClockMs() - start;
    EXPECT_GE(took, 240u);
    EXPECT_LE(took, 400u);
}

// Every 10 ms step takes one frame: 30 unfitting frames waiting show how many attempts the
// call made before its 250 ms ran out. The step that passes 250 ms still makes its attempt.
TEST_F(ServiceLink, PolledReceiveMakesTwentySixAttemptsIn250Ms) {
    ScriptedPhone phone;
    phone.answerPing = false;
    Open(phone);
    const Bytes other = {14, 2, 14 ^ 2, 3, 0x10}; // a version answer where the voltage is awaited
    Bytes queued;
    for (int i = 0; i < 30; ++i) queued.insert(queued.end(), other.begin(), other.end());
    Peer().Send(queued);
    ASSERT_TRUE(WaitRx(kDevicePort, static_cast<int32_t>(queued.size())));
    uint8_t data[kLinkMaxData] = {}; // the five-argument form: room for the largest frame
    EXPECT_EQ(LinkReceiveFrame(kDevicePort, 14, 2, nullptr, data), 0);
    EXPECT_EQ(LinkPortRxCount(kDevicePort), static_cast<int32_t>((30 - 26) * other.size()));
}

TEST_F(ServiceLink, SendFrameLimitsAndTheMemoryRequest) {
    ScriptedPhone phone;
    phone.answerPing = false;
    Open(phone);
    Bytes big(255, 0x33);
    ASSERT_EQ(LinkSendFrame(kDevicePort, 9, 255, big.data()), 0);
    ASSERT_EQ(LinkReadMemory(kDevicePort, 0x87FF70, 16), 0);
    ASSERT_TRUE(WaitFor([&] { return phone.Frames().size() == 2; }));
    const auto frames = phone.Frames();
    EXPECT_EQ(frames[0].data.size(), 254u);
    EXPECT_EQ(frames[1].type, 2);
    EXPECT_EQ(frames[1].data, (Bytes{0x02, 0x70, 0xFF, 0x87, 0x00, 16, 0}));
    EXPECT_EQ(LinkSendFrame(kLoopPort, 2, 1, big.data()), kLinkPortWrongState) << "not open";
}

// A boot ROM as far as the switch-on goes: its answer to the first wake-up byte, then the
// program (length, bytes, XOR) and what the ROM or the started program says after it, that
// long after the program's last byte. A Tarn ROM wakes on 0x00 at 19200 8E1 with 0xA5 and
// takes 66 bytes; an E-Tarn ROM wakes on 0x55 at 57600 8E1 with 0xA0 and takes 80.
class ScriptedRom {
public:
    ScriptedRom(simwire::Line line, uint8_t wakeUp, uint8_t answer, size_t programBytes, Bytes afterProgram,
                std::chrono::milliseconds startUp = std::chrono::milliseconds(0))
        : line_(line), wakeUp_(wakeUp), answer_(answer), blockBytes_(programBytes + 2),
          after_(std::move(afterProgram)), startUp_(startUp) {}
    static ScriptedRom Tarn(Bytes afterProgram) {
        return ScriptedRom(simwire::Line{19200, 8, 'E', 1}, 0x00, 0xA5, 66, std::move(afterProgram));
    }
    static ScriptedRom ETarn(std::chrono::milliseconds startUp) {
        return ScriptedRom(simwire::Line{57600, 8, 'E', 1}, 0x55, 0xA0, 80, Bytes{0xA5}, startUp);
    }
    ~ScriptedRom() {
        if (late_.joinable()) late_.join();
    }
    void Attach(SimwirePeer& peer) {
        peer.SetLine(line_);
        peer.SetOnByte([this](SimwirePeer& p, const SimwirePeer::Received& r) {
            if (r.reception != simwire::Reception::Intact) return;
            std::lock_guard<std::mutex> lock(mu_);
            if (!woken_) {
                if (r.byte == wakeUp_) {
                    woken_ = true;
                    p.Send(answer_);
                }
                return;
            }
            if (block_.empty() && r.byte == wakeUp_) return; // surplus wake-up bytes
            block_.push_back(r.byte);
            if (block_.size() != blockBytes_) return;
            if (startUp_.count() == 0) {
                p.Send(after_);
                return;
            }
            late_ = std::thread([&p, this] {
                std::this_thread::sleep_for(startUp_);
                p.Send(after_);
            });
        });
    }
    Bytes Block() {
        std::lock_guard<std::mutex> lock(mu_);
        return block_;
    }

private:
    const simwire::Line line_;
    const uint8_t wakeUp_, answer_;
    const size_t blockBytes_;
    const Bytes after_;
    const std::chrono::milliseconds startUp_;
    std::mutex mu_;
    bool woken_ = false;
    Bytes block_;
    std::thread late_;
};

// The switch-on counts as done only on the 0xB6 the phone really sent; a byte that never came
// reads as no answer, never as the one read before it.
TEST_F(ServiceLink, TarnSwitchOnIsDoneOnlyOnTheStartByte) {
    struct Case {
        const char* what;
        Bytes after;
        int result;
    } cases[] = {
        {"hold time and start byte", Bytes{0x64, 0x00, 0xB6}, 1},
        {"the start byte alone, too early", Bytes{0xB6}, 0},
        {"nothing", Bytes{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRom rom = ScriptedRom::Tarn(c.after);
        rom.Attach(Peer());
        ASSERT_EQ(LinkOpen(kDevicePort, kLinkRateCode57600, 1024), 1);
        ASSERT_TRUE(WaitFor([&] { return Peer().Connected(); }));
        EXPECT_EQ(SwitchOnTarn(kDevicePort), c.result);
        const Bytes block = rom.Block();
        ASSERT_EQ(block.size(), 68u);
        EXPECT_EQ(block[0], 66);
        EXPECT_EQ(std::string(block.begin() + 1, block.begin() + 10), "SWON TARN");
        uint8_t check = 0;
        for (size_t i = 1; i < 67; ++i) check = static_cast<uint8_t>(check ^ block[i]);
        EXPECT_EQ(block[67], check);
        // Back as it was for the service link: DTR off, no parity, the kept rate.
        EXPECT_EQ(LinkPortParity(kDevicePort), 'N');
        EXPECT_EQ(LinkPortRate(kDevicePort), 57600u);
        EXPECT_TRUE(WaitFor([&] { return (Peer().PcPins() & 0x01) == 0; }));
        Peer().SetOnByte(nullptr);
        LinkClose(kDevicePort);
    }
}

// Once the ROM has answered, each of the 20 rounds that wait for the program's prompt reads 11
// pauses of 2 ms: a program that takes 150 ms to start is still heard.
TEST_F(ServiceLink, ETarnSwitchOnWaitsForTheProgramsPrompt) {
    using namespace std::chrono_literals;
    ScriptedRom rom = ScriptedRom::ETarn(150ms);
    rom.Attach(Peer());
    ASSERT_EQ(LinkOpen(kDevicePort, kLinkRateCode57600, 1024), 1);
    ASSERT_TRUE(WaitFor([&] { return Peer().Connected(); }));
    EXPECT_EQ(SwitchOnETarn(kDevicePort), 1);
    EXPECT_EQ(LinkPortParity(kDevicePort), 'N');
    Peer().SetOnByte(nullptr);
    LinkClose(kDevicePort);
}

void ExitAfterCheckingPorts(int code) {
    for (uint16_t p = 0; p < 4; ++p)
        if (LinkPortIsOpen(p)) _exit(1);
    _exit(code);
}

TEST_F(ServiceLink, CtrlCClosesThePortsAndEndsWith99) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LinkSetExitHandler(ExitAfterCheckingPorts);
            if (LinkOpen(kLoopPort, 7, 1024) != 1) _exit(2);
            vpc::RaiseSignal(SIGINT);
            _exit(3);
        },
        ::testing::ExitedWithCode(99), "");
}

} // namespace
} // namespace linktest
