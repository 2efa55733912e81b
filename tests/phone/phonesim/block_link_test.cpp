// The line and the frames of the block link: damaged frames, repeats, record counts, the
// line-rate command and paced characters.
#include "phonesim_fixture.h"

namespace {

using namespace phonesimtest;

TEST_F(PhoneSimTest, DamagedFramesAreRefusedAndWrongRatesIgnored) {
    StartPhone(kTsw);
    pc().SetLine(115200, "8E1");
    Bytes bad = Pc::ControlFrame(0x21, {});
    bad.back() ^= 1;
    EXPECT_EQ(pc().SendFrame(bad), 0x15);
    EXPECT_EQ(pc().Exchange(0x21, {}).mi, 0x22);

    pc().SetLine(115200, "8N1"); // rate right, parity wrong: parity errors
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0x21, {})), 0x15);

    pc().SetLine(57600, "8E1"); // rate wrong: the phone hears nothing it can use
    pc().Send(Pc::ControlFrame(0x21, {}));
    pc().SetLine(115200, "8E1");
    EXPECT_FALSE(pc().Read(300));
    EXPECT_GE(Logged({"rx_error", "garbled", "\"pc_baud\":57600"}), 6u);
    EXPECT_EQ(pc().Exchange(0x21, {}).mi, 0x22);
}

// A record at 0x000040 with 64 bytes whose XOR is 0 has the check byte 0x00. With one character
// received twice the phone's frame ends a byte early; the check byte left over and the first 68
// bytes of the repeat are a record at 0x000000 whose own check fits. The rest of the lengthened
// frame is taken in before the NAK, so that the repeat is read from its first byte.
TEST_F(PhoneSimTest, TheRestOfALengthenedRecordDoesNotJoinTheRepeat) {
    StartPhone(With(kTsw, {{"flash-units", "2"}}));
    pc().SetLine(115200, "8E1");
    ASSERT_EQ(pc().Exchange(0x55, {0, 0}).mi, 0x56);
    const Bytes record = Pc::DataRecord(0x000040, Bytes(64, 0x5A));
    ASSERT_EQ(record.back(), 0x00);
    Bytes lengthened = record;
    lengthened.insert(lengthened.begin() + 10, lengthened[10]);
    EXPECT_EQ(pc().SendFrame(lengthened), 0x15);
    EXPECT_EQ(pc().SendFrame(record), 0x06);
    EXPECT_FALSE(pc().Read(300)); // nothing of the repeat is left over to answer
    EXPECT_TRUE(WaitLogged({"dropped", "\"count\":1"}));
    StopPhone();
    const auto bytes = DumpBytes();
    EXPECT_EQ(bytes.size(), 64u);
    EXPECT_EQ(bytes.count(0x000040), 1u);
    EXPECT_EQ(bytes.count(0x000000), 0u);
}

// The bench counts the frames that the noise damaged and the check let through; the phone itself
// cannot tell them. The seeds at a rate of a quarter: seed 780 flips bit 6 of the sixth data byte
// and of the check byte (the frame passes), seed 17 one bit of the eighth data byte (refused);
// seed 861 sends the check byte twice: the frame is whole, the copy is left for the next one.
TEST_F(PhoneSimTest, ADamagedFrameThatPassesItsCheckIsLogged) {
    Bytes data;
    for (uint8_t i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(0x30 + i));
    const Bytes record = Pc::DataRecord(0x000100, data);
    struct Case {
        const char* seed;
        uint8_t answer;
        size_t passed; // noise_passed events
        uint8_t at105; // the flash byte the first damage would change
    };
    for (const Case c :
         {Case{"780", 0x06, 1, 0x75}, Case{"17", 0x15, 0, 0xFF}, Case{"861", 0x06, 0, 0x35}, Case{"", 0x06, 0, 0x35}}) {
        SCOPED_TRACE(c.seed);
        KeyValues options = With(kTsw, {{"old-software", "no"}});
        if (*c.seed) options = With(options, {{"line-noise", "0.25"}, {"seed", c.seed}});
        StartPhone(options);
        pc().SetLine(115200, "8E1");
        EXPECT_EQ(pc().SendFrame(record), c.answer);
        EXPECT_EQ(Logged({"noise_passed", "\"head\":\"00 01 00 08\""}), c.passed);
        StopPhone();
        uint8_t value = 0xFF;
        const auto bytes = DumpBytes();
        if (bytes.count(0x000105)) value = bytes.at(0x000105);
        EXPECT_EQ(value, c.at105);
    }
}

// A data record carries at most 64 bytes; a count of 0 is a record all the same.
TEST_F(PhoneSimTest, RecordCountsAboveSixtyFourAreRefused) {
    StartPhone(With(kTsw, {{"flash-units", "2"}}));
    pc().SetLine(115200, "8E1");
    ASSERT_EQ(pc().Exchange(0x55, {0, 0}).mi, 0x56);
    struct Case {
        size_t count;
        uint8_t answer;
    };
    for (const Case c : {Case{65, 0x15}, Case{255, 0x15}, Case{0, 0x06}, Case{64, 0x06}}) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x000100 * (c.count + 1), Bytes(c.count, 0x21))), c.answer);
        // A refused record is taken in whole before the NAK: the next frame is read afresh.
        EXPECT_EQ(pc().Exchange(0x21, {}).mi, 0x22);
    }
    StopPhone();
    const auto bytes = DumpBytes();
    EXPECT_EQ(bytes.size(), 64u);
    EXPECT_EQ(bytes.count(0x004100), 1u);
}

TEST_F(PhoneSimTest, LineRateCommandSwitchesThePhonesRate) {
    StartPhone(kTsw);
    pc().SetLine(115200, "8E1");
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0x90, {0x00, 0xC2, 0x01, 0x00})), 0x06); // 115200
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0x90, {0x00, 0xE1, 0x00, 0x00})), 0x06); // 57600
    pc().Drain(100);
    EXPECT_EQ(pc().PhoneLine().baud, 57600u);
    pc().SetLine(57600, "8E1");
    EXPECT_EQ(pc().Exchange(0x21, {}).mi, 0x22);
}

TEST_F(PhoneSimTest, PacedCharactersTakeTheirLineTime) {
    StartPhone({{"start", "tsw"}, {"rate", "9600"}, {"framing", "8E1"}, {"pace", "yes"}});
    pc().SetLine(9600, "8E1");
    // Timed from the command, so that a late look of the PC cannot shorten it.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0xC2, {})), 0x06);
    const Block info = pc().ReadBlock(3000);
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(info.ok);
    // The ACK and 39 characters of 11 bits at 9600 baud: the last one 39 line times after the ACK.
    EXPECT_GE(took, std::chrono::microseconds(39 * 11 * 1000000 / 9600));
}

} // namespace
