// Boot ROMs and loaders: the Tarn and E-Tarn wake-ups, the boot blocks, the loader's first
// block, the ROM's times, the noisy line and the cable kinds.
#include "phonesim_fixture.h"

namespace {

using namespace phonesimtest;

// Wakes an E-Tarn boot ROM with a 0x55 under DTR and ends the pulse; true when it answers 0xA0.
bool WakeETarn(Pc& pc) {
    pc.SetLine(57600, "8N1");
    pc.SetPins(true, true);
    pc.Send(0x55);
    const auto a = pc.Read(1000);
    pc.SetPins(false, true);
    return a && a->byte == 0xA0;
}

TEST_F(PhoneSimTest, TarnBootLoadsTheUpdateSoftware) {
    struct Case {
        const char* chip;
        const char* asic;
        std::vector<std::pair<std::string, size_t>> blocks;
        uint32_t bootBaud, loaderBaud;
        const char* tsw;
    };
    const Case cases[] = {
        {"tarn", "vessa",
         {{"BOT TARN 1 VESSA", 254}, {"BOT TARN 2", 192}, {"BOT TARN 3", 164}, {"BOT TARN 4 DOUBLE", 254}},
         28800, 57600, "TSW B 1.33"},
        {"tarn", "orlen",
         {{"BOT TARN 1 ORLEN", 254}, {"BOT TARN 2", 192}, {"BOT TARN 3", 164}, {"BOT TARN 4 NORMAL", 250}},
         57600, 57600, "TSW A 1.33"},
        {"hitarn", "vessa",
         {{"BOT HITARN 1 VESSA", 230}, {"BOT HITARN 2", 192}, {"BOT HITARN 3", 164}, {"BOT HITARN 4 NORMAL", 242}},
         28800, 115200, "TSW E 1.35"},
        {"hitarn", "vessa",
         {{"BOT HITARN 1 VESSA", 230}, {"BOT HITARN 2", 192}, {"BOT HITARN 3", 164},
          {"BOT HITARN 4 TRACECABLE", 242}},
         28800, 57600, "TSW E 1.35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks.back().first);
        StartPhone({{"start", "off"}, {"chip", c.chip}, {"asic", c.asic}});
        ASSERT_TRUE(WakeTarn(pc(), c.bootBaud));
        for (size_t i = 0; i + 1 < c.blocks.size(); ++i) {
            pc().Send(BootBlock(Blob(c.blocks[i].first, c.blocks[i].second)));
            EXPECT_EQ(ByteOf(pc(), 1000), 0xA5) << "after block " << i + 1;
        }
        pc().Send(BootBlock(Blob(c.blocks.back().first, c.blocks.back().second)));
        // The loader announces itself at the boot rate and then listens at its own rate.
        const Block start = pc().ReadBlock(1000, false);
        ASSERT_TRUE(start.ok);
        EXPECT_EQ(start.mi, 0x01);
        EXPECT_TRUE(start.data.empty());
        pc().Drain(50);
        EXPECT_EQ(pc().PhoneLine().baud, c.loaderBaud);
        EXPECT_EQ(pc().PhoneLine().parity, 'E');
        pc().SetLine(c.loaderBaud, "8E1");
        pc().Send(0x06);

        EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x100000, Blob(c.tsw, 64))), 0x06);
        for (uint32_t a = 0x100040; a < 0x100100; a += 64) {
            EXPECT_EQ(pc().SendFrame(Pc::DataRecord(a, Bytes(64, 0))), 0x06);
        }
        const Block running = pc().Exchange(0x04, {});
        EXPECT_TRUE(running.ok);
        EXPECT_EQ(running.mi, 0x31);
        // The update software now answers at the loader's rate.
        EXPECT_EQ(pc().Exchange(0x21, {}).mi, 0x22);
        EXPECT_EQ(Logged({"\"block\"", c.blocks.back().first}), 1u);
        EXPECT_EQ(Logged({"tsw_loaded", c.tsw, "\"runs\":1"}), 1u);
    }
}

TEST_F(PhoneSimTest, AWrongAnswerToTheTarnWakeUpLeavesTheRomWaitingForTheNext) {
    for (const char* chip : {"tarn", "etarn"}) {
        SCOPED_TRACE(chip);
        StartPhone({{"start", "off"}, {"chip", chip}, {"wake-answer", "0x5A 0x00 0xA5"}});
        pc().SetLine(57600, "8E1");
        pc().SetPins(true, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pc().SetPins(false, true);
        // After a wrong answer a block is not taken: the ROM waits for a wake-up byte.
        pc().Send(0x00);
        EXPECT_EQ(ByteOf(pc(), 1000), 0x5A);
        pc().Send(BootBlock(Bytes(39, 0x11)));
        EXPECT_EQ(ByteOf(pc(), 300), -1);
        pc().Send(0x00);
        EXPECT_EQ(ByteOf(pc(), 1000), 0x00);
        pc().Send(0x00);
        EXPECT_EQ(ByteOf(pc(), 1000), 0xA5);
        EXPECT_TRUE(WaitLogged({"\"boot_sync\"", "\"answer\":\"0xA5\""}));
        EXPECT_EQ(Logged({"\"boot_sync\""}), 3u); // the block's bytes woke nothing
    }
}

TEST_F(PhoneSimTest, TarnPhoneRefusesForeignCode) {
    // Block 1 of the other ASIC: no prompt.
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"asic", "vessa"}});
    ASSERT_TRUE(WakeTarn(pc(), 28800));
    pc().Send(BootBlock(Blob("BOT TARN 1 ORLEN", 254)));
    EXPECT_EQ(ByteOf(pc(), 1000), 0x00);
    // A new wake-up works, and a HiTarn block is refused as well.
    ASSERT_TRUE(WakeTarn(pc(), 28800));
    pc().Send(BootBlock(Blob("BOT HITARN 1 VESSA", 230)));
    EXPECT_EQ(ByteOf(pc(), 1000), 0x00);

    // An update program for another chip: the loader reports an error instead of 0x31.
    StartPhone({{"start", "loader"}, {"chip", "hitarn"}, {"asic", "vessa"}, {"rate", "115200"}}, false,
               simwire::LineOf(115200, "8E1"));
    ASSERT_EQ(pc().ReadBlock(1000, false).mi, 0x01);
    pc().Send(0x06);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x100000, Blob("TSW C 1.09", 64))), 0x06);
    const Block b = pc().Exchange(0x04, {});
    EXPECT_EQ(b.mi, 0x18);
    EXPECT_EQ(b.data, Bytes{0xFF});
}

TEST_F(PhoneSimTest, LoaderRepeatsItsFirstBlockOnNak) {
    struct Case {
        const char* what;
        KeyValues options;
        int badBlocks; // sent with a wrong check byte before a good one (-1: every one)
    };
    const Case cases[] = {
        {"a NAK after a good block", {}, 0},
        {"one block with a wrong check byte", {{"bad-check", "0x01"}}, 1},
        {"a wrong check byte every time", {{"bad-check", "0x01*all"}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPhone(With({{"start", "loader"}, {"chip", "tarn"}, {"rate", "57600"}}, c.options), false,
                   simwire::LineOf(57600, "8E1"));
        if (c.badBlocks < 0) {
            // The PC gives up after ten; the phone sends no eleventh.
            for (int i = 0; i < 10; ++i) {
                const Block b = pc().ReadBlock(1000, false);
                EXPECT_EQ(b.mi, 0x01) << i;
                EXPECT_FALSE(b.ok) << i;
                pc().Send(0x15);
            }
            EXPECT_FALSE(pc().Read(500));
            continue;
        }
        for (int i = 0; i < c.badBlocks; ++i) {
            EXPECT_FALSE(pc().ReadBlock(1000, false).ok);
            pc().Send(0x15);
        }
        ASSERT_TRUE(pc().ReadBlock(1000, false).ok);
        if (c.badBlocks == 0) {
            pc().Send(0x15);
            const Block again = pc().ReadBlock(1000, false);
            ASSERT_TRUE(again.ok);
            EXPECT_EQ(again.mi, 0x01);
        }
        pc().Send(0x06);
        EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x150000, Blob("TSW B 1.33", 64))), 0x06);
        EXPECT_EQ(pc().Exchange(0x04, {}).mi, 0x31);
    }
}

TEST_F(PhoneSimTest, LoaderAtADoubledRateHearsTheNakAtTheBootRate) {
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"asic", "vessa"}});
    ASSERT_TRUE(WakeTarn(pc(), 28800));
    for (const auto& [tag, length] : std::vector<std::pair<std::string, size_t>>{
             {"BOT TARN 1 VESSA", 254}, {"BOT TARN 2", 192}, {"BOT TARN 3", 164}}) {
        pc().Send(BootBlock(Blob(tag, length)));
        ASSERT_EQ(ByteOf(pc(), 1000), 0xA5);
    }
    pc().Send(BootBlock(Blob("BOT TARN 4 DOUBLE", 254)));
    ASSERT_TRUE(pc().ReadBlock(1000, false).ok);
    pc().Send(0x15); // still at 28800
    const Block again = pc().ReadBlock(1000, false);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.mi, 0x01);
    pc().SetLine(57600, "8E1");
    pc().Send(0x06);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x100000, Blob("TSW B 1.33", 64))), 0x06);
    EXPECT_EQ(pc().Exchange(0x04, {}).mi, 0x31);
    EXPECT_EQ(Logged({"nak_in", "\"mi\":\"0x01\""}), 1u);
}

TEST_F(PhoneSimTest, ControlBlockInPlaceOfABootPrompt) {
    // The loader begins early: its first block comes where the prompt after block 2 would.
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"asic", "vessa"}, {"prompt-block", "2"}});
    ASSERT_TRUE(WakeTarn(pc(), 28800));
    pc().Send(BootBlock(Blob("BOT TARN 1 VESSA", 254)));
    ASSERT_EQ(ByteOf(pc(), 1000), 0xA5);
    pc().Send(BootBlock(Blob("BOT TARN 2", 192)));
    const Block start = pc().ReadBlock(1000, false);
    ASSERT_TRUE(start.ok);
    EXPECT_EQ(start.mi, 0x01);
    pc().Send(0x06);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x100000, Blob("TSW B 1.33", 64))), 0x06);
    EXPECT_EQ(pc().Exchange(0x04, {}).mi, 0x31);

    // An error report there: the PC acknowledges it and aborts.
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"asic", "vessa"}, {"prompt-block", "1 0x18 0x11"}});
    ASSERT_TRUE(WakeTarn(pc(), 28800));
    pc().Send(BootBlock(Blob("BOT TARN 1 VESSA", 254)));
    const Block report = pc().ReadBlock(1000);
    ASSERT_TRUE(report.ok);
    EXPECT_EQ(report.mi, 0x18);
    EXPECT_EQ(report.data, Bytes{0x11});
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0xF0, {})), 0x06);
    EXPECT_TRUE(WaitLogged({"\"phase\"", "\"from\":\"loader\"", "\"to\":\"off\""}));
    EXPECT_FALSE(pc().SendFrame(Pc::ControlFrame(0x21, {}), 300)); // off now
}

// A phone that falls silent in the boot takes its block and then answers nothing: no prompt,
// not even a new wake-up.
TEST_F(PhoneSimTest, FallsSilentInTheBoot) {
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"asic", "vessa"}, {"boot-silent-after", "2"}});
    ASSERT_TRUE(WakeTarn(pc(), 28800));
    pc().Send(BootBlock(Blob("BOT TARN 1 VESSA", 254)));
    ASSERT_EQ(ByteOf(pc(), 1000), 0xA5);
    pc().Send(BootBlock(Blob("BOT TARN 2", 192)));
    EXPECT_FALSE(pc().Read(500));
    EXPECT_TRUE(WaitLogged({"\"fault\"", "\"kind\":\"boot-silent\"", "\"block\":2"}));
    EXPECT_FALSE(WakeTarn(pc(), 28800));

    StartPhone({{"start", "off"}, {"chip", "etarn"}, {"boot-silent-after", "1"}});
    ASSERT_TRUE(WakeETarn(pc()));
    pc().Send(BootBlock(Blob("BOT ETARN 1 EXTRAM", 254)));
    EXPECT_FALSE(pc().Read(500));
}

struct EtarnCase {
    const char* what;
    bool switchBlock;
    bool switchFails;
    uint32_t loaderBaud;
};

class EtarnBootTest : public PhoneSimTest, public ::testing::WithParamInterface<EtarnCase> {};

TEST_P(EtarnBootTest, BootsWithTheBaudSwitchOrItsFallback) {
    const EtarnCase c = GetParam();
    StartPhone({{"start", "off"}, {"chip", "etarn"}, {"mask", "0x9F 0xA3"},
                {"etarn-switch-fails", c.switchFails ? "yes" : "no"}});
    pc().SetLine(57600, "8N1");
    pc().SetPins(true, true);
    pc().Send(0x55);
    ASSERT_EQ(ByteOf(pc(), 1000), 0x9F);
    pc().Send(0x55);
    ASSERT_EQ(ByteOf(pc(), 1000), 0xA3);
    pc().SetPins(false, true);
    auto block = [&](const std::string& tag, size_t length) {
        pc().Send(BootBlock(Blob(tag, length)));
        const auto a = pc().Read(1000);
        return a ? a->byte : -1;
    };
    EXPECT_EQ(block("BOT ETARN 1 EXTRAM", 254), 0xA5);
    EXPECT_EQ(block("BOT ETARN 2", 242), 0xA5);
    EXPECT_EQ(block("BOT ETARN 3", 208), 0xA5);
    EXPECT_EQ(block("BOT ETARN 4", 170), 0xA5);
    if (c.switchBlock) {
        EXPECT_EQ(block("BOT ETARN BAUD 9", 142), 0xA5);
        // The rate handshake as the PC makes it.
        pc().SetLine(115200, "8N1");
        pc().Send(0x72);
        const auto echo = pc().Read(1000);
        ASSERT_TRUE(echo);
        pc().SetLine(57600, "8N1");
        const bool ok = echo->byte == 0x72;
        EXPECT_EQ(ok, !c.switchFails);
        pc().Send(ok ? 0x72 : 0x01);
        ASSERT_TRUE(pc().Read(1000));
        if (ok) pc().SetLine(115200, "8N1");
        pc().Send(0x72);
        ASSERT_EQ(ByteOf(pc(), 1000), 0xA5);
    }
    EXPECT_EQ(block("BOT ETARN 5", 214), 0xA5);
    pc().Send(BootBlock(Blob("BOT ETARN 6", 244)));
    const Block start = pc().ReadBlock(1000, false);
    EXPECT_TRUE(start.ok);
    EXPECT_EQ(start.mi, 0x01);
    EXPECT_EQ(pc().PhoneLine().baud, c.loaderBaud);
    EXPECT_EQ(pc().PhoneLine().parity, 'N');
    pc().Send(0x06);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x100000, Blob("TSW C 1.09", 64))), 0x06);
    EXPECT_EQ(pc().Exchange(0x04, {}).mi, 0x31);
}

INSTANTIATE_TEST_SUITE_P(Rates, EtarnBootTest,
                         ::testing::Values(EtarnCase{"switch", true, false, 115200},
                                           EtarnCase{"fallback", true, true, 57600},
                                           EtarnCase{"no_switch", false, false, 57600}),
                         [](const ::testing::TestParamInfo<EtarnCase>& p) { return std::string(p.param.what); });

TEST_F(PhoneSimTest, EtarnMemoryTestErrorAfterBlockTwo) {
    StartPhone({{"start", "off"}, {"chip", "etarn"}, {"memtest-error", "0x12"}});
    ASSERT_TRUE(WakeETarn(pc()));
    pc().Send(BootBlock(Blob("BOT ETARN 1 EXTRAM", 254)));
    ASSERT_EQ(ByteOf(pc(), 1000), 0xA5);
    pc().Send(BootBlock(Blob("BOT ETARN 2", 242)));
    const Bytes report = pc().ReadBytes(7, 1000);
    ASSERT_EQ(report.size(), 7u);
    EXPECT_EQ(Bytes(report.begin(), report.begin() + 6), (Bytes{0xFF, 0xFF, 0xFF, 0x02, 0x18, 0x12}));
    uint8_t x = 0;
    for (uint8_t b : report) x ^= b;
    EXPECT_EQ(x, 0);
}

TEST_F(PhoneSimTest, SilentWithoutIgnition) {
    StartPhone({{"start", "off"}, {"chip", "tarn"}});
    pc().SetLine(28800, "8E1");
    pc().Send(0x00);
    EXPECT_FALSE(pc().Read(300));
}

TEST_F(PhoneSimTest, UntaggedReplacementBlocks) {
    // Blocks from files carry no tag: the phone takes them in order; the last keeps the boot rate.
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"boot-blocks", "3"}});
    ASSERT_TRUE(WakeTarn(pc(), 57600));
    const Bytes raw(100, 0x9A);
    pc().Send(BootBlock(raw));
    EXPECT_EQ(ByteOf(pc(), 1000), 0xA5);
    pc().Send(BootBlock(raw));
    EXPECT_EQ(ByteOf(pc(), 1000), 0xA5);
    pc().Send(BootBlock(raw));
    const Block start = pc().ReadBlock(1000, false);
    EXPECT_EQ(start.mi, 0x01);
    pc().Drain(50);
    EXPECT_EQ(pc().PhoneLine().baud, 57600u);
    // A damaged block (XOR wrong) gets no prompt.
    StartPhone({{"start", "off"}, {"chip", "tarn"}});
    ASSERT_TRUE(WakeTarn(pc(), 57600));
    Bytes damaged = BootBlock(Blob("BOT TARN 1 VESSA", 254));
    damaged.back() ^= 0xFF;
    pc().Send(damaged);
    EXPECT_EQ(ByteOf(pc(), 1000), 0x00); // an answer, so that the PC does not wait for ever
}

TEST_F(PhoneSimTest, ThePhoneStaysWhatItIsBetweenConnections) {
    StartPhone({{"start", "normal"}, {"serve-forever", "yes"}});
    pc().SetLine(57600, "8N1");
    pc().SendLink(14, {4});
    pc().Drain(100);
    pc_ = std::make_unique<Pc>("unix:" + dir_ + "/phone.sock");
    ASSERT_TRUE(pc().Connected());
    pc().SetLine(57600, "8N1");
    pc().SendLink(2, {0x14});
    EXPECT_FALSE(pc().ReadLink(2, 400)); // still switched off
    EXPECT_EQ(Logged({"\"connect\""}), 2u);
}

// Times of the phone, on a clock that moves only when the test says.

TEST_F(PhoneSimTest, PowerKeyWakesTheRomWithoutIgnition) {
    StartPhone({{"start", "off"}, {"chip", "tarn"}, {"manual-on-ms", "150"}}, true);
    ASSERT_TRUE(WaitLogged({"\"connect\""})); // the phone counts from here
    pc().SetLine(28800, "8E1");
    pc().Send(0x00);
    EXPECT_FALSE(pc().Read(200)); // not yet pressed
    clock_.Advance(std::chrono::milliseconds(149));
    pc().Send(0x00);
    EXPECT_FALSE(pc().Read(200));
    clock_.Advance(std::chrono::milliseconds(1));
    pc().Send(0x00);
    EXPECT_EQ(ByteOf(pc(), 1000), 0xA5);
}

TEST_F(PhoneSimTest, RomStaysAwakeThreeSecondsAfterTheIgnitionPulse) {
    for (const int ms : {2999, 3000}) {
        SCOPED_TRACE(ms);
        StartPhone({{"start", "off"}, {"chip", "tarn"}}, true);
        pc().SetLine(28800, "8E1");
        pc().SetPins(true, true);
        pc().SetPins(false, true);
        ASSERT_TRUE(WaitLogged({"\"pins\"", "\"dtr\":0"}));
        clock_.Advance(std::chrono::milliseconds(ms));
        pc().Send(0x00);
        EXPECT_EQ(ByteOf(pc(), 300), ms < 3000 ? 0xA5 : -1);
    }
}

TEST_F(PhoneSimTest, LateAnswerAndExitTextKeepTheirTimes) {
    StartPhone(With(kTsw, {{"late", "mi:0x21 600"}}), true);
    pc().SetLine(115200, "8E1");
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0x21, {})), 0x06);
    clock_.Advance(std::chrono::milliseconds(599));
    EXPECT_FALSE(pc().Read(300));
    clock_.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(pc().ReadBlock(1000).mi, 0x22);

    // The exit text: first after the delay, then at its interval, as often as it is repeated.
    for (const int interval : {700, 100}) {
        SCOPED_TRACE(interval);
        KeyValues options{{"start", "off"}, {"exit-text", "EXIT 1"}, {"exit-text-repeat", "2"}};
        if (interval != 700) options.push_back({"exit-text-interval-ms", std::to_string(interval)});
        StartPhone(options, true);
        ASSERT_TRUE(SwitchOnTarnWay(pc()));
        EXPECT_FALSE(pc().ReadLink(9, 300));
        clock_.Advance(std::chrono::milliseconds(500));
        EXPECT_TRUE(pc().ReadLink(9, 1000));
        clock_.Advance(std::chrono::milliseconds(interval - 1));
        EXPECT_FALSE(pc().ReadLink(9, 300));
        clock_.Advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(pc().ReadLink(9, 1000));
        clock_.Advance(std::chrono::milliseconds(interval));
        EXPECT_FALSE(pc().ReadLink(9, 300));
    }
}

TEST_F(PhoneSimTest, NoiseDamagesDataOnlyAndTheSameWayForOneSeed) {
    // Every character damaged: the line settings and the modem lines still pass exactly.
    const KeyValues noisy = With(kTsw, {{"line-noise", "1"}, {"seed", "5"}, {"cable", "tracecable"}});
    std::vector<std::string> runs;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        StartPhone(noisy);
        pc().SetLine(115200, "8E1");
        pc().SetPins(false, true);
        for (int i = 0; i < 100 && !(pc().PhonePins() & simwire::kPinCts); ++i) pc().Read(10);
        EXPECT_TRUE(pc().PhonePins() & simwire::kPinCts);
        EXPECT_EQ(pc().PhoneLine(), simwire::LineOf(115200, "8E1"));
        pc().Send(Pc::ControlFrame(0x21, {}));
        ASSERT_TRUE(WaitLogged({"\"noise\"", "\"to\":\"pc\""}));
        // What the phone made of the damaged frame, and how its answer was damaged in turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::string noise;
        for (const std::string& line : server_->Log().Lines()) {
            if (line.find("\"noise\"") != std::string::npos) noise += line.substr(line.find(",\"to\"")) + "\n";
        }
        EXPECT_EQ(Logged({"\"noise\"", "\"to\":\"phone\""}), Pc::ControlFrame(0x21, {}).size());
        runs.push_back(noise);
    }
    EXPECT_EQ(runs[0], runs[1]);
    StartPhone(With(noisy, {{"seed", "6"}}));
    pc().SetLine(115200, "8E1");
    pc().Send(Pc::ControlFrame(0x21, {}));
    ASSERT_TRUE(WaitLogged({"\"noise\"", "\"to\":\"pc\""}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string noise;
    for (const std::string& line : server_->Log().Lines()) {
        if (line.find("\"noise\"") != std::string::npos) noise += line.substr(line.find(",\"to\"")) + "\n";
    }
    EXPECT_NE(noise, runs[0]);
}

TEST_F(PhoneSimTest, CableKinds) {
    struct Case {
        const char* cable;
        uint8_t ctsWithRts;
    };
    for (const Case& c : {Case{"bootbox", 0}, Case{"tracecable", simwire::kPinCts}}) {
        SCOPED_TRACE(c.cable);
        StartPhone({{"cable", c.cable}});
        pc().SetPins(false, true);
        pc().Drain(100);
        EXPECT_EQ(pc().PhonePins() & simwire::kPinCts, c.ctsWithRts);
        pc().SetPins(true, false);
        pc().Drain(100);
        EXPECT_EQ(pc().PhonePins() & simwire::kPinCts, 0);
    }
}

} // namespace
