// After the update: the switch-on program brings up the new software, and the new identity
// is served where the PC reads it.
#include "phonesim_fixture.h"

#include <optional>

namespace {

using namespace phonesimtest;

TEST_F(PhoneSimTest, SwitchOnAfterTheUpdateRunsTheNewSoftware) {
    StartPhone(With(kTsw, {{"sw-date", "01.01.98"}, {"exit-text", "Exit: no SIM"}, {"exit-text-delay-ms", "100"}}));
    pc().SetLine(115200, "8E1");
    ASSERT_EQ(pc().Exchange(0x50, {0x10}).mi, 0x51);
    const std::string id = "15.08.0113:14:15";
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x07FF00, Bytes(id.begin(), id.end()))), 0x06);
    ASSERT_EQ(pc().Exchange(0x04, {}).mi, 0x00);

    ASSERT_TRUE(WakeTarn(pc(), 19200));
    pc().Send(BootBlock(Blob("SWON TARN", 66)));
    const Bytes report = pc().ReadBytes(3, 1000);
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[2], 0xB6);

    pc().SetLine(57600, "8N1");
    const auto text = pc().ReadLink(9, 1500);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text->begin(), text->end()), "Exit: no SIM");
    pc().SendLink(14, {8});
    const auto date = pc().ReadLink(14);
    ASSERT_TRUE(date);
    EXPECT_EQ(std::string(date->begin() + 1, date->begin() + 9), "15.08.01");
}

TEST_F(PhoneSimTest, AbortedUpdateLeavesThePhoneInItsBootRom) {
    StartPhone({{"start", "tsw"}, {"chip", "etarn"}, {"rate", "115200"}});
    pc().SetLine(115200, "8N1");
    ASSERT_EQ(pc().Exchange(0x50, {0x10}).mi, 0x51);
    EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0xF0, {})), 0x06);
    // The E-Tarn switch-on program runs, but the erased phone has nothing to start.
    pc().SetLine(57600, "8E1");
    pc().SetPins(true, true);
    pc().SetPins(false, true);
    pc().Send(0x55);
    ASSERT_EQ(ByteOf(pc(), 1000), 0xA0);
    pc().Send(BootBlock(Blob("SWON ETARN", 80)));
    EXPECT_EQ(ByteOf(pc(), 1000), 0xA5);
    pc().SetLine(57600, "8N1");
    pc().SendLink(2, {0x14});
    EXPECT_FALSE(pc().ReadLink(2, 400));
    EXPECT_EQ(Logged({"switch_on", "no valid software"}), 1u);
}

// The E-Tarn switch-on: ignition pulse, 0x55 at 57600 8E1 until the mask, the 80-byte program.
bool SwitchOnEtarn(Pc& pc) {
    pc.SetLine(57600, "8E1");
    pc.SetPins(true, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pc.SetPins(false, true);
    pc.Send(0x55);
    if (ByteOf(pc, 1000) != 0xA0) return false;
    pc.Send(BootBlock(Blob("SWON ETARN", 80)));
    const bool prompt = ByteOf(pc, 1000) == 0xA5;
    pc.SetLine(57600, "8N1");
    return prompt;
}

// Split software is closed by its values instead of the final MI_EOT; the switch-on then
// starts the new software as after any other update.
TEST_F(PhoneSimTest, SplitValuesCloseTheUpdateLikeTheFinalEot) {
    StartPhone(With(kTsw, {}));
    pc().SetLine(115200, "8E1");
    ASSERT_EQ(pc().Exchange(0x55, {1, 1}).mi, 0x56);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x010000, Bytes(64, 0x5A))), 0x06);
    ASSERT_EQ(pc().Exchange(0xCE, Bytes(16, 7)).mi, 0xCF);
    ASSERT_TRUE(SwitchOnTarnWay(pc()));
    // The new software answers the service link.
    pc().SendLink(2, {0x14});
    EXPECT_EQ(pc().ReadLink(2, 1000), (Bytes{0x14, 0xAA}));
}

std::string LinkText(const std::optional<Bytes>& answer, size_t from, size_t count) {
    if (!answer || answer->size() < from + count) return "(none)";
    std::string s(answer->begin() + from, answer->begin() + from + count);
    return s.substr(0, s.find('\0'));
}

TEST_F(PhoneSimTest, NewerPhonesTakeTheTarnSwitchOn) {
    for (const char* chip : {"etarn", "etarnplus"}) {
        SCOPED_TRACE(chip);
        StartPhone({{"start", "off"}, {"chip", chip}});
        // A boot block is not what this ROM takes the older way.
        ASSERT_TRUE(WakeTarn(pc(), 19200));
        pc().Send(BootBlock(Blob("BOT TARN 1 VESSA", 254)));
        EXPECT_EQ(ByteOf(pc(), 1000), 0x00);
        ASSERT_TRUE(SwitchOnTarnWay(pc()));
        pc().SendLink(2, {0x14});
        EXPECT_EQ(pc().ReadLink(2), (Bytes{0x14, 0xAA}));
    }
}

TEST_F(PhoneSimTest, IdentityIsServedWhereThePcReadsItForTheChipType) {
    for (int type = 0; type <= 5; ++type) {
        SCOPED_TRACE(type);
        StartPhone({{"chip-type", std::to_string(type)}, {"model", "MDL33"}, {"sw-date", "02.03.04"}});
        pc().SetLine(57600, "8N1");
        const uint8_t high = type == 3 ? 0x87 : 0x07, other = type == 3 ? 0x07 : 0x87;
        pc().SendLink(2, {0x02, 0x70, 0xFF, high, 0x00, 16, 0});
        EXPECT_EQ(LinkText(pc().ReadLink(2), 1, 16), "MDL33");
        pc().SendLink(2, {0x02, 0x00, 0xFF, high, 0x00, 16, 0});
        EXPECT_EQ(LinkText(pc().ReadLink(2), 1, 8), "02.03.04");
        pc().SendLink(2, {0x02, 0x70, 0xFF, other, 0x00, 16, 0});
        const auto elsewhere = pc().ReadLink(2);
        ASSERT_TRUE(elsewhere);
        Bytes blank(17, 0xFF);
        blank[0] = 0x02;
        EXPECT_EQ(*elsewhere, blank);
    }
}

TEST_F(PhoneSimTest, NewIdentityAfterTheUpdateOfEachNewerChipType) {
    struct Case {
        int type;
        uint32_t identity; // where the new software carries its date; the model 0x70 further
        bool tarnSwitchOn; // how the PC switches this type on after the update
    };
    for (const Case& c : {Case{3, 0x87FF00, false}, Case{4, 0x07FF00, true}, Case{5, 0x07FF00, true}}) {
        SCOPED_TRACE(c.type);
        StartPhone({{"start", "tsw"}, {"chip-type", std::to_string(c.type)}, {"rate", "115200"}});
        pc().SetLine(115200, "8N1");
        ASSERT_EQ(pc().Exchange(0x50, {0x10}).mi, 0x51);
        const std::string date = "24.12.0618:00:00", model = "NEWMDL";
        EXPECT_EQ(pc().SendFrame(Pc::DataRecord(c.identity, Bytes(date.begin(), date.end()))), 0x06);
        EXPECT_EQ(pc().SendFrame(Pc::DataRecord(c.identity + 0x70, Bytes(model.begin(), model.end() + 1))), 0x06);
        ASSERT_EQ(pc().Exchange(0x04, {}).mi, 0x00);
        ASSERT_TRUE(c.tarnSwitchOn ? SwitchOnTarnWay(pc()) : SwitchOnEtarn(pc()));
        const uint8_t high = static_cast<uint8_t>(c.identity >> 16);
        pc().SendLink(2, {0x02, 0x70, 0xFF, high, 0x00, 16, 0});
        EXPECT_EQ(LinkText(pc().ReadLink(2), 1, 16), "NEWMDL");
        pc().SendLink(14, {8});
        EXPECT_EQ(LinkText(pc().ReadLink(14), 1, 8), "24.12.06");
    }
}

} // namespace
