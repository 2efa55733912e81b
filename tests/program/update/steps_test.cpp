// Flash identification and erasing against phonesim's update software: what goes to the
// phone in which order (its event log), and how each refusal ends the run.
#include "update_fixture.h"

#include "pcscreen/screen_c.h"
#include "report/exitcodes.h"
#include "tavoini/settings.h"
#include "update/erase.h"
#include "update/flashid.h"
#include "update/swinfo.h"
#include "update/transfer.h"
#include "xbi/xbiheader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

using updatetest::Ending;
using updatetest::kPort;
using updatetest::MiIn;
using updatetest::MisIn;
using updatetest::MiSequence;
using updatetest::MsgFilled;
using updatetest::ReadFile;
using updatetest::UpdateTest;
using Mis = std::vector<std::string>;

// Areas of an image header, linked in order.
struct Areas {
    explicit Areas(std::vector<std::pair<uint32_t, uint32_t>> ranges) : entries(ranges.size()) {
        for (size_t i = 0; i < ranges.size(); ++i) {
            entries[i] = {ranges[i].first, ranges[i].second, i + 1 < ranges.size() ? &entries[i + 1] : nullptr};
        }
    }
    const LocaterEntry* List() const { return entries.empty() ? nullptr : entries.data(); }
    std::vector<LocaterEntry> entries;
};

class Steps : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        IniSetDefaults(&settings_);
    }
    // Runs the identification and answers what the test needs about it.
    void Identify(uint16_t chipType, uint32_t swSize) {
        header_.ChipType = chipType;
        header_.SwSize = swSize;
        IdentifyFlash(kPort, answer_, settings_, header_);
    }
    // Everything the phone received, in order, once it has seen `count` MIs.
    std::vector<MiIn> Received(size_t count) {
        for (int i = 0; i < 300 && MisIn(Events()).size() < count; ++i) usleep(10000);
        return MisIn(Events());
    }

    IniSettings settings_{};
    XbiHeader header_{};
};

// ---- flash identification

struct ChipCase {
    const char* chip;
    uint16_t chipType;
    Mis mis; // what the phone receives for identification
};

TEST_F(Steps, FlashIdentificationAsksForTheChipListOnlyOnTheNewerGeneration) {
    const std::vector<ChipCase> cases = {
        {"tarn", 0, {"0x32", "0x21"}},
        {"hitarn", 2, {"0x32", "0x21"}},
        {"etarn", 3, {"0x32", "0x35", "0x35", "0x35", "0x21"}},
        {"etarnplus", 5, {"0x32", "0x35", "0x35", "0x35", "0x21"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        StartPhone({"flash-chips = 0089:0018 0001:00A3", "flash-units = 16"}, c.chip);
        testing::internal::CaptureStdout();
        Identify(c.chipType, 16 * 131072);
        const std::string out = testing::internal::GetCapturedStdout();
        const auto got = Received(c.mis.size());
        EXPECT_EQ(MiSequence(Events()), c.mis);
        EXPECT_EQ(got.front().data, "00") << "WE_TYP not given goes out as 0";
        if (c.chipType >= 3) {
            EXPECT_EQ(got[1].data, "00");
            EXPECT_EQ(got[2].data, "10 00");
            EXPECT_EQ(got[3].data, "10 01");
            // Both chips of the list are shown, the second by its own ids.
            testing::internal::CaptureStdout();
            ShowFlashChip(0x01, 0x00, 0xA3, 0x00, 2, 1, 1);
            const std::string second = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find(second), std::string::npos) << out;
        } else {
            testing::internal::CaptureStdout();
            ShowFlashChip(0x89, 0, 0x18, 0, 1, 0, 1);
            EXPECT_NE(out.find(testing::internal::GetCapturedStdout() + "\n"), std::string::npos) << out;
        }
        EXPECT_EQ(GetMainState(), kStateCheckFlashSize);
        StopPhone();
    }
}

TEST_F(Steps, WriteEnableTypeGoesWithTheFlashCodeRequest) {
    StartPhone({});
    settings_.WeTyp = 4;
    testing::internal::CaptureStdout();
    Identify(0, 1024);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Received(2).front().data, "04");
}

TEST_F(Steps, SimulatedFlashIsAnnouncedBeforeTheCodeAndShownInItsPlace) {
    StartPhone({"flash-form = 3", "flash-chips = 1234:5678"});
    settings_.SimulateGiven = 1;
    settings_.SimulateFlash = 0x7856;
    settings_.WithFlash = 0x9989; // Intel 28F008-Bot in the flash table
    testing::internal::CaptureStdout();
    Identify(0, 1024);
    const std::string out = testing::internal::GetCapturedStdout();
    const auto got = Received(3);
    EXPECT_EQ(MiSequence(Events()), (Mis{"0x34", "0x32", "0x21"}));
    EXPECT_EQ(got.front().data, "56 78 89 99");
    EXPECT_NE(out.find(MsgFilled(204, 0x78, 0x56)), std::string::npos) << out;
    // The chip shown in its place is the one WITH_FLASH names.
    EXPECT_NE(out.find(MsgFilled(31, 0x9989, "Intel 28F008-Bot 8 MBit")), std::string::npos) << out;
}

TEST_F(Steps, AnEmptyChipListShowsNoChipAndGoesOn) {
    StartPhone({"flash-chips ="}, "etarn");
    testing::internal::CaptureStdout();
    Identify(3, 1024);
    const std::string out = testing::internal::GetCapturedStdout();
    Received(3);
    EXPECT_EQ(MiSequence(Events()), (Mis{"0x32", "0x35", "0x21"}));
    std::string withoutWaitDots = out;
    std::erase(withoutWaitDots, '.');
    EXPECT_EQ(withoutWaitDots, "\n") << "no chip shown";
}

struct EndCase {
    const char* name;
    std::vector<std::string> scenario;
    std::string chip;
    uint16_t chipType;
    uint32_t swSize;
    int exitCode;
    Mis mis;
    std::vector<std::string> shown;    // texts the run prints
    std::vector<std::string> notShown; // texts it keeps back
};

TEST_F(Steps, FlashRefusalsEndWithTheirMessageAndCodeAfterAbort) {
    const std::vector<EndCase> cases = {
        {"known, not supported", {"flash-form = 2"}, "tarn", 0, 1024, 123, {"0x32", "0xF0"}, {MsgFilled(56)}, {}},
        {"unknown",
         {"flash-form = 3", "flash-chips = 0001:00D5", "flash-id2 = 0x1234"},
         "tarn",
         0,
         1024,
         123,
         {"0x32", "0xF0"},
         {MsgFilled(26, 0x01, 0xD5, 0x34, 0x12) + MsgFilled(56)},
         {}},
        {"not supported, with the form byte only", {"answer-data = mi:0x32 02"}, "tarn", 0, 1024, 123,
         {"0x32", "0xF0"}, {MsgFilled(56)}, {MsgFilled(203)}},
        {"invalid form", {"flash-form = 5"}, "tarn", 0, 1024, 33, {"0x32", "0xF0"}, {MsgFilled(203)}, {}},
        {"text in place of the flash code",
         {"text-instead = mi:0x32 FLASH"},
         "tarn",
         0,
         1024,
         33,
         {"0x32", "0xF0"},
         {MsgFilled(203)},
         {}},
        {"more chips than the list holds",
         {"flash-chips = 0089:0018 0089:0018 0089:0018"},
         "etarn",
         3,
         1024,
         60,
         {"0x32", "0x35", "0xF0"},
         {MsgFilled(203)},
         {}},
        {"text in place of a chip entry",
         {"text-instead = mi:0x35@2 CHIP"},
         "etarn",
         4,
         1024,
         60,
         {"0x32", "0x35", "0x35", "0xF0"},
         {MsgFilled(203)},
         {}},
        {"flash one byte too small",
         {"flash-units = 4"},
         "tarn",
         0,
         4 * 131072 + 1,
         101,
         {"0x32", "0x21", "0xF0"},
         {MsgFilled(23, 512ul) + MsgFilled(24, 512ul)},
         {MsgFilled(58)}},
        {"text in place of the flash size",
         {"text-instead = mi:0x21 SIZE"},
         "tarn",
         0,
         1024,
         35,
         {"0x32", "0x21"},
         {"SIZE"},
         {}},
        {"flash code cut short", {"flash-form = 3", "answer-data = mi:0x32 03 01 D5"}, "tarn", 0, 1024, 33,
         {"0x32", "0xF0"}, {MsgFilled(203)}, {MsgFilled(26, 0x01, 0xD5, 0, 0)}},
        {"count answer of another kind", {"answer-data = mi:0x35 01 01"}, "etarn", 3, 1024, 60,
         {"0x32", "0x35", "0xF0"}, {MsgFilled(203)}, {}},
        {"chip entry of another kind", {"answer-data = mi:0x35@2 11 00 00 89 00 18 00"}, "etarn", 3, 1024, 60,
         {"0x32", "0x35", "0x35", "0xF0"}, {MsgFilled(203)}, {}},
        {"chip entry cut short", {"answer-data = mi:0x35@2 10 00 00 89"}, "etarnplus", 5, 1024, 60,
         {"0x32", "0x35", "0x35", "0xF0"}, {MsgFilled(203)}, {}},
        {"flash size cut short", {"answer-data = mi:0x21 08"}, "tarn", 0, 1024, 35, {"0x32", "0x21"}, {}, {}},
        {"unexpected answer", {"unknown-mi = mi:0x21"}, "tarn", 0, 1024, 91, {"0x32", "0x21"}, {MsgFilled(25, 0x77)}, {}},
        {"no answer to the flash code", {"silence = mi:0x32"}, "tarn", 0, 1024, 127, {"0x32"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ending e = Ends([&] {
            StartPhone(c.scenario, c.chip);
            Identify(c.chipType, c.swSize);
        });
        EXPECT_EQ(e.status, c.exitCode);
        EXPECT_EQ(MiSequence(e.events), c.mis) << e.events;
        for (const auto& text : c.shown) EXPECT_NE(e.output.find(text), std::string::npos) << e.output;
        for (const auto& text : c.notShown) EXPECT_EQ(e.output.find(text), std::string::npos) << e.output;
        // Only the refused flash chips are the user's business; the rest are internal reports.
        const bool internal = c.exitCode != 123;
        EXPECT_EQ(e.output.find("exitcode " + std::to_string(c.exitCode) + " !!!") != std::string::npos, internal)
            << e.output;
    }
}

// A size that passes returns and sends nothing; the child then ends with 0 of its own.
TEST_F(Steps, ExactlyBigEnoughPassesAndTheSizeDoesNotWrapAt32Bits) {
    StartWithoutPhone();
    struct Case {
        uint8_t low, high;
        uint32_t swSize;
        int status;
    };
    const std::vector<Case> cases = {
        {0x04, 0x00, 4 * 131072, 0},
        {0x04, 0x00, 4 * 131072 + 1, 101},
        {0x00, 0x80, 0xFFFFFFFFu, 0}, // 32768 units: 4 GiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.swSize);
        const Ending e = Ends([&] {
            const uint8_t answer[] = {MI_FLASH_SIZE, 2, c.low, c.high};
            CheckFlashSize(kPort, answer, c.swSize);
            vpc::Exit(0);
        });
        EXPECT_EQ(e.status, c.status) << e.output;
    }
}

// ---- erasing

TEST_F(Steps, AreasAreAllTestedThenErasedBlockByBlock) {
    StartPhone({"flash-units = 8", "block-size = 0x10000"});
    const Areas areas({{0x000000, 0x01FFFF}, {0x040000, 0x04FFFF}, {0x060000, 0x0BFFFF}});
    EraseFlash(kPort, areas.List());
    const auto got = Received(6);
    EXPECT_EQ(MiSequence(Events()), (Mis{"0x53", "0x53", "0x53", "0x55", "0x55", "0x55"}));
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].data, "00 00 00 00 00 01 ff ff");
    EXPECT_EQ(got[2].data, "00 06 00 00 00 0b ff ff");
    EXPECT_EQ(got[3].data, "00 01");
    EXPECT_EQ(got[4].data, "04 04");
    EXPECT_EQ(got[5].data, "06 0b");
    int entries = 0;
    const uint16_t* table = BlockRangeTable(&entries);
    EXPECT_EQ(std::vector<uint16_t>(table, table + entries), (std::vector<uint16_t>{0, 1, 4, 4, 6, 11}));
    EXPECT_EQ(GetMainState(), kStateEraseArea);
}

TEST_F(Steps, WithoutAreasTheCodePartIsErasedByOneRequest) {
    StartPhone({});
    EraseFlash(kPort, nullptr);
    const auto got = Received(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mi, "0x50");
    EXPECT_EQ(got[0].data, "10");
    EXPECT_EQ(GetMainState(), kStateCheckEraseInfo);
}

TEST_F(Steps, TimingBlocksGoOutOnlyOnAHostOtherThanPlainDos) {
    StartPhone({});
    AdaptHostTimings(kPort, 1);
    AdaptHostTimings(kPort, 2);
    EraseFlash(kPort, nullptr);
    const auto got = Received(3);
    EXPECT_EQ(MiSequence(Events()), (Mis{"0xD0", "0xD2", "0x50"}));
    EXPECT_EQ(got[0].data, "c8");
    EXPECT_EQ(got[1].data, "1e");
}

TEST_F(Steps, EmvMarkersFrameTheErase) {
    const std::string tracePort = dir_ + "/trace-port";
    com2_ = "file:" + tracePort;
    StartPhone({});
    ASSERT_EQ(TraceOpenSerial(1, 2, 115200, 1), 1); // COM2 in EMV mode
    EraseFlash(kPort, nullptr);
    TraceCloseSerial();
    const std::string bytes = ReadFile(tracePort);
    const size_t mark20 = bytes.find(std::string("\x02\x20\x22", 3));
    const size_t mark21 = bytes.find(std::string("\x02\x21\x23", 3));
    ASSERT_NE(mark20, std::string::npos);
    ASSERT_NE(mark21, std::string::npos);
    EXPECT_LT(mark20, mark21);
    EXPECT_EQ(MiSequence(Events()), (Mis{"0x50"}));
}

TEST_F(Steps, EraseRefusalsEndWithTheirMessageAndCode) {
    const Areas two({{0x000000, 0x00FFFF}, {0x0F0000, 0x200000}}); // the second leaves the flash
    const Areas one({{0x000000, 0x00FFFF}});
    std::vector<std::pair<uint32_t, uint32_t>> many;
    for (uint32_t i = 0; i < 51; ++i) many.push_back({i * 0x100, i * 0x100 + 0xFF});
    const Areas tooMany(many);
    struct Case {
        const char* name;
        std::vector<std::string> scenario;
        const Areas* areas;
        uint16_t fileMode;
        int exitCode;
        Mis mis;
        std::string shown, notShown;
    };
    const std::vector<Case> cases = {
        {"invalid area, file mode", {}, &two, 1, 31, {"0x53", "0x53", "0xF0"}, MsgFilled(201), ""},
        {"invalid area, packaged", {}, &two, 0, 31, {"0x53", "0x53", "0xF0"}, "exitcode 31", MsgFilled(201)},
        {"text in place of the test result",
         {"text-instead = mi:0x53 AREA"},
         &one,
         1,
         31,
         {"0x53", "0xF0"},
         MsgFilled(202),
         ""},
        {"test result neither 00 nor FF", {"answer-data = mi:0x53 10 00 00"}, &one, 1, 31, {"0x53", "0xF0"},
         MsgFilled(202), ""},
        {"valid test result without its blocks", {"answer-data = mi:0x53@2 00"}, &two, 1, 31,
         {"0x53", "0x53", "0xF0"}, MsgFilled(202), ""},
        {"erase answer without information", {"answer-data = mi:0x50"}, nullptr, 1, 32, {"0x50", "0xF0"},
         "exitcode 32", ""},
        {"erase information 0x20", {"erase-info = 0x20"}, nullptr, 1, 32, {"0x50", "0xF0"}, "exitcode 32", MsgFilled(200, 0x20)},
        {"text in place of the erase information",
         {"text-instead = mi:0x50 ERASED"},
         nullptr,
         1,
         32,
         {"0x50", "0xF0"},
         "exitcode 32",
         ""},
        {"erase error report", {"error = mi:0x55 0x60 0x02 0x05"}, &one, 1, ExitStatus(1096), {"0x53", "0x55", "0xF0"},
         MsgFilled(143, 5) + MsgFilled(146), "internal error"},
        {"more areas than the table holds", {}, &tooMany, 1, 39, {"0xF0"}, "exitcode 39", ""},
        {"no erase answer", {"silence = mi:0x50"}, nullptr, 1, 37, {"0x50"}, "exitcode 37", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ending e = Ends([&] {
            StartPhone(c.scenario);
            SetFileMode(c.fileMode);
            EraseFlash(kPort, c.areas ? c.areas->List() : nullptr);
        });
        EXPECT_EQ(e.status, c.exitCode);
        EXPECT_EQ(MiSequence(e.events), c.mis) << e.events;
        EXPECT_NE(e.output.find(c.shown), std::string::npos) << e.output;
        if (!c.notShown.empty()) {
            EXPECT_EQ(e.output.find(c.notShown), std::string::npos) << e.output;
        }
    }
}


// ---- software information

// The record of an MI_SW_INFO answer as the phone lays it out: date, model (or, for a
// difference image, time) in bytes 8 to 23, the version in byte 32.
std::vector<uint8_t> SwInfo(const std::string& date, const std::string& second, uint8_t version) {
    std::vector<uint8_t> r(33, 0x00);
    std::copy(date.begin(), date.end(), r.begin());
    std::copy(second.begin(), second.end(), r.begin() + 8);
    r[32] = version;
    return r;
}

std::vector<uint8_t> WithFF(std::vector<uint8_t> r, size_t from, size_t count) {
    std::fill(r.begin() + static_cast<std::ptrdiff_t>(from), r.begin() + static_cast<std::ptrdiff_t>(from + count), 0xFF);
    return r;
}

TEST_F(Steps, SoftwareInformationChecksTakeTheRecordOfTheAnswer) {
    StartWithoutPhone();
    std::strcpy(header_.SwDate, "01.02.99");
    std::strcpy(header_.MobileName, "MDL01");
    header_.Svn = 0x10;
    std::strcpy(header_.BaseSwDate, "01.02.99");
    std::strcpy(header_.BaseSwTime, "12:00:00");
    const auto same = SwInfo("01.02.99", "MDL01", 0x10);
    struct Case {
        const char* name;
        bool difference;               // CheckDiffBase, else CheckSwInfo
        std::vector<uint8_t> record;
        const char* imageDate;         // nullptr: the header's
        const char* imageModel;
        int exitCode;                  // 0: the check passes
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"same software", false, same, nullptr, nullptr, 0, ""},
        {"compatible model", false, SwInfo("01.02.99", "MDL01", 0x10), nullptr, "MDL02", 0, ""},
        {"89 counts as 2089", false, SwInfo("01.01.90", "MDL01", 0x10), "31.12.89", nullptr, 0, ""},
        {"no date", false, WithFF(same, 0, 8), nullptr, nullptr, 142, MsgFilled(88)},
        {"date not in digits", false, SwInfo("1.2.1999", "MDL01", 0x10), nullptr, nullptr, 142, MsgFilled(88)},
        {"older image", false, same, "01.01.99", nullptr, 143, MsgFilled(165, "01.01.99", "01.02.99")},
        {"no model", false, WithFF(same, 8, 16), nullptr, nullptr, 142, MsgFilled(88)},
        {"incompatible model", false, SwInfo("01.02.99", "MDL02", 0x10), nullptr, "MDL01", 144,
         MsgFilled(164, "MDL01", "MDL02")},
        {"no version", false, SwInfo("01.02.99", "MDL01", 0xFF), nullptr, nullptr, 142, MsgFilled(88)},
        {"lower version", false, SwInfo("01.02.99", "MDL01", 0x11), nullptr, nullptr, 143, MsgFilled(163, 0x10, 0x11)},
        {"base software", true, SwInfo("01.02.99", "12:00:00", 0x10), nullptr, nullptr, 0, ""},
        {"no base date", true, WithFF(same, 0, 8), nullptr, nullptr, 142, MsgFilled(88)},
        {"other base date", true, SwInfo("02.02.99", "12:00:00", 0x10), nullptr, nullptr, 145, MsgFilled(46)},
        {"other base time", true, SwInfo("01.02.99", "12:00:01", 0x10), nullptr, nullptr, 145, MsgFilled(46)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XbiHeader h = header_;
        if (c.imageDate) std::strcpy(h.SwDate, c.imageDate);
        if (c.imageModel) std::strcpy(h.MobileName, c.imageModel);
        auto check = [&] {
            if (c.difference)
                CheckDiffBase(&h, c.record.data());
            else
                CheckSwInfo(&h, c.record.data());
        };
        if (c.exitCode == 0) {
            check();
            continue;
        }
        const Ending e = Ends(check);
        EXPECT_EQ(e.status, c.exitCode);
        EXPECT_NE(e.output.find(c.shown), std::string::npos) << e.output;
    }
}

// Only the phone's own answer with all the bytes a check reads is taken as the record.
TEST_F(Steps, AnythingButAWholeSoftwareInformationAnswerIsInformationNotAvailable) {
    StartWithoutPhone();
    uint8_t answer[kAnswerBufferSize] = {MI_SW_INFO, 33};
    EXPECT_EQ(SwInfoRecord(answer, kSwInfoRecordBytes), answer + 2);
    const std::vector<std::pair<uint8_t, uint8_t>> refused = {{MI_TEXT, 33}, {MI_SW_INFO, 32}};
    for (const auto& [mi, length] : refused) {
        SCOPED_TRACE(static_cast<int>(mi));
        answer[0] = mi;
        answer[1] = length;
        const Ending e = Ends([&] { SwInfoRecord(answer, kSwInfoRecordBytes); });
        EXPECT_EQ(e.status, 142);
        EXPECT_NE(e.output.find(MsgFilled(88)), std::string::npos) << e.output;
    }
}
} // namespace

// ---- compressed transfer

TEST_F(Steps, CompressionRequestCarriesTheHeaderWordsAndStartsItsStep) {
    StartPhone({});
    header_.CompWord1 = 0x1234;
    header_.CompByte1 = 0x56;
    header_.CompByte2 = 0x78;
    header_.CompWord3 = 0x9ABC;
    header_.CompWord4 = 0xDEF0;
    header_.CompWord5 = 0x0102;
    const uint16_t r = SwitchCompressionOn(kPort, &header_);
    // A request left without answer must name the compression step as the one that failed.
    EXPECT_EQ(GetMainState(), kStateCompression);
    ExchangeControlBlock(kPort, answer_, MobileErrorHandler, HandlerC, MI_COMPRESSION_ACCEPTED, r, 3);
    CheckCompressionAnswer(kPort, answer_);
    const auto got = Received(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mi, "0x80");
    EXPECT_EQ(got[0].data, "34 12 56 78 bc 9a f0 de 02 01");
    EXPECT_EQ(GetMainState(), kStateCompression);
}
