// The update software behind the block link: every command answered, the split identifier,
// the flash code, records programmed into the flash and the closing statistics.
#include "phonesim_fixture.h"

namespace {

using namespace phonesimtest;

TEST_F(PhoneSimTest, UpdateSoftwareAnswersEveryCommand) {
    StartPhone(With(kTsw, {{"flash-chips", "0089:0018 00b0:00e3"}, {"flash-units", "8"}, {"sw-date", "03.04.00"},
                           {"model", "MDL07"}, {"sw-version", "0x21"}, {"preload", "0x070000:12345678"}}));
    pc().SetLine(115200, "8E1");
    struct Case {
        const char* what;
        uint8_t mi;
        Bytes data;
        uint8_t answer;
        Bytes expected;
    };
    const Case cases[] = {
        {"flash code", 0x32, {0x00}, 0x33, {1, 0x89, 0x18, 0, 0}},
        {"chip count", 0x35, {0x00}, 0x36, {0x00, 2}},
        {"second chip", 0x35, {0x10, 1}, 0x36, {0x10, 1, 0, 0xB0, 0x00, 0xE3, 0x00}},
        {"size in 64-Kword units", 0x21, {}, 0x22, {8, 0}},
        {"area of two blocks", 0x53, {0, 0, 0, 0, 0, 0x01, 0xFF, 0xFF}, 0x54, {0x00, 0, 1}},
        {"area in the last block", 0x53, {0, 0x0F, 0, 0, 0, 0x0F, 0xFF, 0xFF}, 0x54, {0x00, 15, 15}},
        {"area behind the flash", 0x53, {0, 0x10, 0, 0, 0, 0x10, 0, 0x10}, 0x54, {0xFF, 0, 0}},
        {"reversed area", 0x53, {0, 0x02, 0, 0, 0, 0x01, 0, 0}, 0x54, {0xFF, 0, 0}},
        {"erase blocks", 0x55, {0, 1}, 0x56, {0x10}},
        {"erase a missing block", 0x55, {3, 16}, 0x18, {0x60, 0x10, 16}},
        {"erase code part", 0x50, {0x10}, 0x51, {0x10}},
        {"compression on", 0x80, Bytes(10, 1), 0x81, {1}},
        {"read area", 0xC8, {0x00, 0x00, 0x07, 0x00, 0x04, 0x00, 0x07, 0x00}, 0xC9,
         {0x00, 0x00, 0x07, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"unknown command", 0x77, {}, 0x18, {0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Block b = pc().Exchange(c.mi, c.data);
        ASSERT_TRUE(b.ok);
        EXPECT_EQ(b.mi, c.answer);
        EXPECT_EQ(b.data, c.expected);
        if (c.mi == 0xC8) {
            EXPECT_EQ(pc().ReadBlock().mi, 0xCA);
        }
    }
    // The erase above wiped the preloaded id; software information comes from the phone's identity.
    const Block info = pc().Exchange(0xC2, {});
    ASSERT_TRUE(info.ok);
    ASSERT_EQ(info.mi, 0xC3);
    ASSERT_EQ(info.data.size(), 33u);
    EXPECT_EQ(std::string(info.data.begin(), info.data.begin() + 8), "03.04.00");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info.data[8])), "MDL07");
    EXPECT_EQ(info.data[32], 0x21);
    // Commands without an answer are only acknowledged.
    for (const Bytes& frame : {Pc::ControlFrame(0xA0, {1, 0}), Pc::ControlFrame(0xD0, {200}),
                               Pc::ControlFrame(0x94, {2, 0}), Pc::ControlFrame(0x82, {})}) {
        EXPECT_EQ(pc().SendFrame(frame), 0x06);
        EXPECT_FALSE(pc().Read(150));
    }
    // The split values close the update (last: the phone is off after them).
    const Block split = pc().Exchange(0xCE, Bytes(16, 7));
    ASSERT_TRUE(split.ok);
    EXPECT_EQ(split.mi, 0xCF);
    EXPECT_EQ(split.data, Bytes{0});
}

TEST_F(PhoneSimTest, SplitIdIsReadFromTheFlash) {
    StartPhone(With(kTsw, {{"preload", "0x070000:12345678"}}));
    pc().SetLine(115200, "8E1");
    const Block b = pc().Exchange(0xC8, {0x00, 0x00, 0x07, 0x00, 0x04, 0x00, 0x07, 0x00});
    ASSERT_EQ(b.mi, 0xC9);
    EXPECT_EQ(b.data, (Bytes{0x00, 0x00, 0x07, 0x00, 0x12, 0x34, 0x56, 0x78}));
    const Block end = pc().ReadBlock();
    EXPECT_TRUE(end.ok);
    EXPECT_EQ(end.mi, 0xCA);
}

TEST_F(PhoneSimTest, FlashCodeForms) {
    struct Case {
        const char* what;
        KeyValues options;
        bool simulate;
        Bytes expected;
    };
    const Case cases[] = {
        {"known, not supported", {{"flash-form", "2"}}, false, {2, 0x89, 0x18, 0, 0}},
        {"unknown with its Intel id", {{"flash-form", "3"}, {"flash-id2", "0x8918"}}, false, {3, 0x89, 0x18, 0x18, 0x89}},
        // Flash code 0x1234 simulated by the known 0xA401 (manufacturer 0x01, device 0xA4).
        {"unknown and simulated", {{"flash-form", "3"}}, true, {4, 0x01, 0xA4, 0x34, 0x12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPhone(With(kTsw, c.options));
        pc().SetLine(115200, "8E1");
        if (c.simulate) {
            EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0x34, {0x34, 0x12, 0x01, 0xA4})), 0x06);
        }
        const Block b = pc().Exchange(0x32, {0});
        EXPECT_EQ(b.mi, 0x33);
        EXPECT_EQ(b.data, c.expected);
    }
}

TEST_F(PhoneSimTest, RecordsAreProgrammedAndTheUpdateIsClosedWithStatistics) {
    StartPhone(With(kTsw, {{"prev-date", "11.11.98"}, {"prev-time", "10:20:30"}, {"update-count", "4"}}));
    pc().SetLine(115200, "8E1");
    ASSERT_EQ(pc().Exchange(0x50, {0x10}).mi, 0x51);
    const Bytes r1(64, 0x11), r2{1, 2, 3, 4, 5}, r3(64, 0x33);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x001000, r1)), 0x06);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x001040, r2)), 0x06);
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x0F0000, r3)), 0x06);
    // An address whose first byte looks like an ACK is still a record.
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x061000, {0x06, 0x06})), 0x06);
    const std::string stamp = "05.03.0109:07:03";
    EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x07FFE0, Bytes(stamp.begin(), stamp.end()))), 0x06);

    const Block stats = pc().Exchange(0x04, {});
    ASSERT_TRUE(stats.ok);
    ASSERT_EQ(stats.mi, 0x00);
    ASSERT_EQ(stats.data.size(), 50u);
    auto text = [&](size_t at) { return std::string(stats.data.begin() + at, stats.data.begin() + at + 8); };
    EXPECT_EQ(text(0), "11.11.98");
    EXPECT_EQ(text(8), "10:20:30");
    EXPECT_EQ(text(16), "05.03.01");
    EXPECT_EQ(text(24), "09:07:03");
    // The flash code: the bytes of the flash code answer (manufacturer, device), as the flash
    // table's code 0x1889.
    EXPECT_EQ(stats.data[40] | stats.data[41] << 8, 0x1889);
    EXPECT_EQ(stats.data[42] | stats.data[43] << 8, 5);  // update count
    EXPECT_EQ(stats.data[44] | stats.data[45] << 8, 16); // erase pulses: the 16 blocks of 1 MB
    EXPECT_EQ(stats.data[48] | stats.data[49] << 8, 0);  // interruptions

    StopPhone(); // the dump is complete once the connection is over
    const auto bytes = DumpBytes();
    EXPECT_EQ(bytes.size(), 64u + 5u + 64u + 2u + 16u);
    EXPECT_EQ(bytes.at(0x061001), 0x06);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(bytes.at(0x001000 + i), 0x11);
        EXPECT_EQ(bytes.at(0x0F0000 + i), 0x33);
    }
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(bytes.at(0x001040 + i), r2[i]);
    EXPECT_EQ(bytes.at(0x07FFE0), '0');
    EXPECT_EQ(bytes.count(0x001045), 0u);
}

TEST_F(PhoneSimTest, ProgrammingABitThatIsZeroIsReportedWithTheAddress) {
    struct Case {
        const char* what;
        uint32_t address;
        Bytes expected;
    };
    const Case cases[] = {
        {"over an earlier record", 0x000018, {0x70, 0x01, 0x00, 0x00, 0x20}},
        {"into the old software (not erased)", 0x020004, {0x70, 0x01, 0x02, 0x00, 0x04}},
        {"outside the flash", 0x7FFFFF, {0x70, 0x01, 0x7F, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPhone(With(kTsw, {{"flash-units", "2"}}));
        pc().SetLine(115200, "8E1");
        ASSERT_EQ(pc().Exchange(0x55, {0, 0}).mi, 0x56);
        EXPECT_EQ(pc().SendFrame(Pc::DataRecord(0x000020, Bytes(16, 0xAB))), 0x06);
        // The report comes in place of the ACK: a block start.
        const auto first = pc().SendFrame(Pc::DataRecord(c.address, Bytes(16, 0x55)));
        ASSERT_EQ(first, 0xFF);
        const auto rest = pc().ReadBytes(4, 500);
        ASSERT_EQ(rest, (Bytes{0xFF, 0xFF, 0x06, 0x18}));
        const Bytes detail = pc().ReadBytes(6, 500);
        ASSERT_EQ(detail.size(), 6u);
        EXPECT_EQ(Bytes(detail.begin(), detail.begin() + 5), c.expected);
        pc().Send(0x06);
        // The PC answers an error report with MI_ABORT; the phone leaves the update.
        EXPECT_EQ(pc().SendFrame(Pc::ControlFrame(0xF0, {})), 0x06);
        EXPECT_FALSE(pc().SendFrame(Pc::ControlFrame(0x21, {}), 300));
    }
}

} // namespace
