// Whole updates from the update software to the statistics page against the phone simulator,
// and what ends them early: the refusals of the software checks, a refused compression, a
// phone that breaks into the transfer, the software types that stop after programming.
#include "update_fixture.h"

#include "images/update_software.h"
#include "report/exitcodes.h"

#include <optional>
#include <regex>

namespace updatetest {
namespace {

struct Generation {
    const char* chip;
    const char* asic;
    int chipType;
    const char* tag; // of the update program the phone must be given
};

// Flash addresses of the simulated phone: an E-Tarn's flash starts at 0x800000, an
// E-Tarn-Plus's at 0 as the older generation's.
uint32_t FlashAt(int chipType, uint32_t offset) {
    return (chipType == 3 || chipType == 4 ? 0x800000u : 0u) + offset;
}

std::string Keys(int chipType, int asicType, const std::string& more = "") {
    char text[600];
    std::snprintf(text, sizeof text,
                  "HeaderVersion = 100\nRequiredToolVersion = 191\nSwDate = 12.05.99\nSwTime = 14:30:00\n"
                  "MobileName = MDL01\nSvn = 16\nChipType = %d\nSwSize = 0x10000\nStampAddress = 0x%06X\n"
                  "AsicType = %d\nWriteEnable = 4\n",
                  chipType, FlashAt(chipType, 0x0F0000), asicType);
    return text + more;
}

TestImage PlainImage(int chipType, int asicType, const std::string& more = "", size_t bytes = 3000) {
    return TestImage{Keys(chipType, asicType, more), {{FlashAt(chipType, 0x010000), Payload(bytes, 1)}}};
}

std::string ErrorsToStderr() {
    dup2(2, 1);
    return "";
}

class WholeUpdate : public UpdateAgainstPhonesim {
protected:
    // The flash holds exactly the image's bytes, plus the 16 bytes of the date stamp when one
    // was written; returns the stamp's text.
    std::string ExpectFlashHolds(const TestImage& image, std::optional<uint32_t> stamp) {
        const std::map<uint32_t, uint8_t> want = image.Flash();
        std::map<uint32_t, uint8_t> got = Dump(want.size() + (stamp ? 16 : 0));
        std::string stampText;
        if (stamp) {
            for (uint32_t a = *stamp; a < *stamp + 16; ++a) {
                auto it = got.find(a);
                if (it == got.end()) break;
                stampText += static_cast<char>(it->second);
                got.erase(it);
            }
            EXPECT_TRUE(std::regex_match(stampText, std::regex(R"(\d\d\.\d\d\.\d\d\d\d:\d\d:\d\d)"))) << stampText;
        }
        EXPECT_EQ(got.size(), want.size());
        for (const auto& [address, byte] : want) {
            auto it = got.find(address);
            if (it == got.end() || it->second != byte) {
                ADD_FAILURE() << "flash differs first at 0x" << std::hex << address;
                break;
            }
        }
        return stampText;
    }
};

class EachGeneration : public WholeUpdate, public ::testing::WithParamInterface<Generation> {};

TEST_P(EachGeneration, FlashHoldsTheImageAndTheDateStamp) {
    const Generation g = GetParam();
    StartPhone({g.chip, g.asic, {"prev-date = 24.12.26", "prev-time = 08:00:00", "update-count = 5",
                                 "interruptions = 2"}});
    const int asicType = std::string(g.asic) == "vessa" ? 1 : 0;
    const TestImage image = PlainImage(g.chipType, asicType);
    testing::internal::CaptureStdout();
    RunUpdate(image);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WaitForEvent("\"event\":\"update_done\""));
    const std::string events = Events();
    EXPECT_NE(events.find(std::string("\"tag\":\"") + g.tag + "\",\"records\":" +
                          std::to_string(kUpdatePrograms[g.tag[4] - 'A'].records) + ",\"runs\":1"),
              std::string::npos)
        << events;
    EXPECT_EQ(CountOf(events, "\"event\":\"record\""), static_cast<int>(image.RecordCount()) + 1);
    // The update in its order: programs' end, flash code (and chip list), size, code-part
    // erase, alignment, then the records, and the final MI_EOT.
    std::vector<std::string> mis;
    int flashIds = 0;
    for (const std::string& mi : MiSequence(events)) {
        if (mi == "0x35") ++flashIds;
        else mis.push_back(mi);
    }
    EXPECT_EQ(mis, (std::vector<std::string>{"0x04", "0x32", "0x21", "0x50", "0xA0", "0x04"})) << events;
    EXPECT_EQ(flashIds > 0, g.chipType >= 3);
    const std::string stamp = ExpectFlashHolds(image, FlashAt(g.chipType, 0x0F0000));
    ASSERT_EQ(stamp.size(), 16u);
    // The statistics page: the previous programming, this one (the stamp), the counters.
    EXPECT_NE(out.find("last programming          : date: 24.12.26, time: 08:00:00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("actual programming        : date: " + stamp.substr(0, 8) + ", time: " + stamp.substr(8)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nflash code                   :"), std::string::npos) << out;
    EXPECT_NE(out.find("\nsum of update-operations     :      6"), std::string::npos) << out;
    EXPECT_NE(out.find("\nsum of all update-interruptions               :      2"), std::string::npos) << out;
    EXPECT_NE(out.find("(100%)"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Programs, EachGeneration,
                         ::testing::Values(Generation{"tarn", "orlen", 0, "TSW A 1.33"},
                                           Generation{"tarn", "vessa", 0, "TSW B 1.33"},
                                           Generation{"hitarn", "vessa", 1, "TSW E 1.35"},
                                           Generation{"etarn", "vessa", 3, "TSW C 1.09"},
                                           Generation{"etarnplus", "vessa", 5, "TSW D 1.11"}),
                         [](const testing::TestParamInfo<Generation>& p) { return std::string(p.param.chip) + "_" + p.param.asic; });

// The end of a whole update: the phone is switched on and its new software answers with the
// date the image carries (the phone takes it from where the update programmed it). The five
// switch-ons of the test wait out their pauses: a clock four times faster shortens them.
TEST_F(WholeUpdate, EndsWithTheSwitchOnTestOfTheNewSoftware) {
    StartPhone({"tarn", "vessa", {}, "loader", "4"});
    TestImage image = PlainImage(0, 1);
    image.areas.push_back({0x07FF00, Bytes{'1', '2', '.', '0', '5', '.', '9', '9', '1', '4', ':', '3', '0', ':', '0', '0'}});
    testing::internal::CaptureStdout();
    RunUpdate(image, RunSpec{.switchOn = true});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("switching on mobile, testing ...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("software-update was successfully done with SW: 12.05.99"), std::string::npos) << out;
    EXPECT_NE(Events().find("\"event\":\"switch_on\""), std::string::npos);
}

TEST_F(WholeUpdate, PackagedImageOfTheV4GenerationAsksForTheSoftwareInformation) {
    StartPhone({"hitarn", "vessa", {}});
    const TestImage image = PlainImage(1, 1);
    testing::internal::CaptureStdout();
    RunUpdate(image, RunSpec{.packaged = true});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WaitForEvent("\"event\":\"update_done\""));
    EXPECT_NE(Events().find("\"mi\":\"0xC2\""), std::string::npos);
    ExpectFlashHolds(image, FlashAt(1, 0x0F0000));
    // The page of a packaged image leaves the flash code and the erase pulses out.
    EXPECT_EQ(out.find("flash code"), std::string::npos) << out;
    EXPECT_EQ(out.find("erase-pulses"), std::string::npos) << out;
    EXPECT_NE(out.find("sum of update-operations"), std::string::npos) << out;
}

TEST_F(WholeUpdate, CompressedImageSwitchesCompressionOnAroundTheData) {
    StartPhone({"etarn", "vessa", {}});
    const TestImage image = PlainImage(3, 1, "Compression = 3\nCompWord1 = 0x1234\nCompWord2 = 50\n");
    testing::internal::CaptureStdout();
    RunUpdate(image);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WaitForEvent("\"event\":\"update_done\""));
    const std::string e = Events();
    const size_t lineRate = e.find("\"mi\":\"0x90\""), on = e.find("\"mi\":\"0x80\""),
                 firstRecord = e.find("\"event\":\"record\""), off = e.find("\"mi\":\"0x82\"");
    ASSERT_NE(off, std::string::npos) << e;
    EXPECT_LT(lineRate, on);
    EXPECT_LT(on, firstRecord);
    EXPECT_LT(e.rfind("\"event\":\"record\"", off), off); // the data, then off; the stamp after
    EXPECT_NE(e.find("\"mi\":\"0x80\",\"data\":\"34 12 02 02 00 00 00 00 00 00\""), std::string::npos) << e;
    EXPECT_NE(out.find("kB decomp.)"), std::string::npos) << out;
    ExpectFlashHolds(image, FlashAt(3, 0x0F0000));
}

TEST_F(WholeUpdate, AdditionalMapInfoGoesOutInPieces) {
    StartPhone({"tarn", "vessa", {}});
    std::string hex;
    for (int i = 0; i < 130; ++i) { // piece by piece: "a" + b + c trips GCC 12's -Wrestrict at -O3
        if (i) hex += ' ';
        hex += "0123456789ABCDEF"[i / 16 % 16];
        hex += "0123456789ABCDEF"[i % 16];
    }
    const TestImage image = PlainImage(0, 1, "AddMapInfo = " + hex + "\n");
    RunUpdate(image);
    ASSERT_TRUE(WaitForEvent("\"event\":\"update_done\""));
    const std::string e = Events();
    EXPECT_NE(e.find("\"mi\":\"0x94\",\"data\":\"82 00\""), std::string::npos) << e;
    EXPECT_EQ(CountOf(e, "\"mi\":\"0x95\""), 3);
    // Pieces of 62, 62 and 6 bytes; the end block twice, the second with 0xFF.
    EXPECT_NE(e.find("\"mi\":\"0x95\",\"data\":\"7c 7d 7e 7f 80 81\""), std::string::npos) << e;
    EXPECT_NE(e.find("\"event\":\"map_info\",\"length\":130,\"end\":\"0x7C\""), std::string::npos) << e;
    EXPECT_NE(e.find("\"mi\":\"0x96\",\"data\":\"ff\""), std::string::npos) << e;
    ExpectFlashHolds(image, 0x0F0000);
}

TEST_F(WholeUpdate, ImageWithSeveralFlashAreas) {
    StartPhone({"tarn", "vessa", {}});
    TestImage image{Keys(0, 1, "Locater = 0x010000 0x01FFFF\nLocater = 0x040000 0x04FFFF\nLocater = 0x0F0000 0x0FFFFF\n"),
                    {{0x010000, Payload(1000, 2)}, {0x040000, Payload(2050, 3)}, {0x018000, Payload(64, 4)}}};
    RunUpdate(image);
    ASSERT_TRUE(WaitForEvent("\"event\":\"update_done\""));
    EXPECT_EQ(CountOf(Events(), "\"event\":\"erase\",\"first\""), 3) << Events(); // the areas only
    ExpectFlashHolds(image, 0x0F0000);
}

TEST_F(WholeUpdate, LargeImageIsReadAndSentInSeveralChunks) {
    StartPhone({"tarn", "vessa", {}});
    // 2816 records of 69 bytes: about 194 KB, more than three MSW buffers.
    const TestImage image{Keys(0, 1), {{0x010000, Payload(2816 * 64, 5)}}};
    testing::internal::CaptureStdout();
    RunUpdate(image);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WaitForEvent("\"event\":\"update_done\""));
    ExpectFlashHolds(image, 0x0F0000);
    EXPECT_NE(out.find("\rtransmitted:   176 kbyte  (100%)"), std::string::npos) << out.substr(0, 400);
}

TEST_F(WholeUpdate, WithoutDataCheckTheTransferShowsNoPercentage) {
    StartPhone({"tarn", "vessa", {}});
    const TestImage image = PlainImage(0, 1, "", 64 * 100);
    testing::internal::CaptureStdout();
    RunUpdate(image, RunSpec{.dataCheck = false});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WaitForEvent("\"event\":\"update_done\""));
    EXPECT_EQ(out.find("transmitted:"), std::string::npos) << out;
    EXPECT_NE(out.find("transmitting mobile-data\n."), std::string::npos) << out;
    ExpectFlashHolds(image, 0x0F0000);
}

// Found only by the transfer, a damaged record ends it at its offset: the chunk that holds it
// is not sent, and the software is never marked good.
TEST_F(WholeUpdate, DamagedRecordFoundByTheTransferEndsIt) {
    const TestImage image = PlainImage(0, 1, "", 64 * 20);
    Bytes file = image.File();
    file[file.size() - 69 * 5 + 10] ^= 0x01; // record 15 of 20
    ASSERT_TRUE(xbiw::WriteWholeFile(Path("damaged.xbi"), file));
    EXPECT_EXIT(
        {
            ErrorsToStderr();
            StartPhone({"tarn", "vessa", {}});
            RunUpdateOf(Path("damaged.xbi"), RunSpec{.dataCheck = false});
        },
        ::testing::ExitedWithCode(86), "data of mobile-software in block after byte 1035 are destroyed!");
    const std::string e = ChildEvents();
    EXPECT_EQ(CountOf(e, "\"event\":\"record\""), 0) << e;
    EXPECT_EQ(CountOf(e, "\"mi\":\"0x04\""), 1) << e;
}

TEST_F(WholeUpdate, UpdateSoftwareFileReplacesTheBuiltInProgram) {
    StartPhone({"tarn", "vessa", {}});
    const xbiw::Bytes records = xbiw::MakeRecords(Payload(1000, 6), 0x000400);
    ASSERT_TRUE(xbiw::WriteWholeFile(Path("own.tsw"), records));
    const TestImage image = PlainImage(0, 1);
    RunUpdate(image, RunSpec{.testSw = Path("own.tsw")});
    ASSERT_TRUE(WaitForEvent("\"event\":\"update_done\""));
    EXPECT_NE(Events().find("\"tag\":\"\",\"records\":16,\"runs\":1"), std::string::npos) << Events();
    EXPECT_EQ(TswBufferState(), kBufferFree); // released right after it was sent
    ExpectFlashHolds(image, 0x0F0000);
}

TEST_F(WholeUpdate, WithoutPatchTheUpdateIsAbortedAfterTheDateStamp) {
    StartPhone({"tarn", "vessa", {}});
    const TestImage image = PlainImage(0, 1);
    testing::internal::CaptureStdout();
    RunUpdate(image, RunSpec{.noPatch = true});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WaitForEvent("\"event\":\"abort\""));
    const std::string e = Events();
    EXPECT_EQ(CountOf(e, "\"mi\":\"0x04\""), 1) << e; // only the one after the update software
    EXPECT_EQ(CountOf(e, "update_done"), 0);
    EXPECT_LT(e.rfind("\"event\":\"record\""), e.find("\"event\":\"abort\""));
    EXPECT_NE(out.find("\nNo BOOT-GOOD-Patch started -> Mobile can not work ! \n"), std::string::npos) << out;
    EXPECT_EQ(out.find("statistic-data"), std::string::npos);
    ExpectFlashHolds(image, 0x0F0000);
}

TEST_F(WholeUpdate, SplitSoftwareIsCheckedByItsIdAndClosedWithItsValues) {
    StartPhone({"tarn", "vessa", {"preload = 0x070000:12345678"}});
    const TestImage image = PlainImage(0, 1,
                                       "SwType = 5\nSplitId = 0x12345678\nSplitIdAddress = 0x070000\n"
                                       "SplitValue1 = 0x11223344\nSplitValue2 = 2\nSplitValue3 = 3\nSplitValue4 = 0xA0B0C0D0\n");
    testing::internal::CaptureStdout();
    RunUpdate(image);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WaitForEvent("\"event\":\"split_values\""));
    const std::string e = Events();
    EXPECT_NE(e.find("\"mi\":\"0xC8\",\"data\":\"00 00 07 00 04 00 07 00\""), std::string::npos) << e;
    EXPECT_NE(e.find("\"data\":\"44 33 22 11 02 00 00 00 03 00 00 00 d0 c0 b0 a0\""), std::string::npos) << e;
    EXPECT_EQ(CountOf(e, "\"mi\":\"0x04\""), 1) << e;
    EXPECT_EQ(out.find("statistic-data"), std::string::npos);
    // No date stamp: the flash holds the records alone (the dump comes when the cable goes).
    ComClose(kPort);
    StopPhone();
    ExpectFlashHolds(image, std::nullopt);
}

TEST_F(WholeUpdate, OtherSplitIdIsRefused) {
    EXPECT_EXIT(
        {
            ErrorsToStderr();
            StartPhone({"tarn", "vessa", {"preload = 0x070000:87654321"}});
            RunUpdate(PlainImage(0, 1, "SwType = 4\nSplitId = 0x12345678\nSplitIdAddress = 0x070000\n"));
        },
        ::testing::ExitedWithCode(222), "This SW has SPLIT-ID 12345678, the Mobile has ID 87654321.*Sorry, aborting");
    EXPECT_EQ(CountOf(ChildEvents(), "\"event\":\"record\""), 0);
}

struct Refusal {
    const char* name;
    std::vector<std::string> phone;
    const char* keys; // beside the packaged V4 image's
    int exitCode;
    const char* message;
};

class SoftwareChecks : public WholeUpdate, public ::testing::WithParamInterface<Refusal> {};

// Packaged images for the V4 generation are refused before anything is erased.
TEST_P(SoftwareChecks, RefuseBeforeTheErase) {
    const Refusal r = GetParam();
    EXPECT_EXIT(
        {
            ErrorsToStderr();
            StartPhone({"hitarn", "vessa", r.phone});
            RunUpdate(PlainImage(1, 1, r.keys), RunSpec{.packaged = true});
        },
        ::testing::ExitedWithCode(r.exitCode), r.message);
    const std::string e = ChildEvents();
    EXPECT_NE(e.find("\"mi\":\"0xC2\""), std::string::npos) << e;
    EXPECT_EQ(CountOf(e, "\"event\":\"erase\""), 0);
    EXPECT_EQ(CountOf(e, "\"event\":\"record\""), 0);
    EXPECT_EQ(CountOf(e, "\"mi\":\"0xF0\""), 0); // ended without MI_ABORT
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SoftwareChecks,
    ::testing::Values(
        Refusal{"NewerSoftwareInThePhone", {"sw-date = 01.02.00"}, "", 143,
                "downdate\\) an older SW 12\\.05\\.99 into a\nmobile with SW from 01\\.02\\.00"},
        Refusal{"OtherModel", {"model = MDL02"}, "", 144, "update SW for a MDL01 in a MDL02"},
        Refusal{"HigherVersionInThePhone", {"sw-version = 0x20"}, "", 143, "Version: 10\ninto a mobile with SW Version: 20"},
        Refusal{"NoSoftwareInformation", {"sw-info = blank"}, "", 142, "Could not get SW-Info from mobile"},
        Refusal{"TextInPlaceOfTheInformation", {"text = mi:0xc2 HELLO"}, "", 142, "Could not get SW-Info"}),
    [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST_F(WholeUpdate, CompatibleModelAndEqualSoftwarePass) {
    StartPhone({"hitarn", "vessa", {"model = MDL01", "sw-date = 12.05.99", "sw-version = 0x10"}});
    TestImage image = PlainImage(1, 1);
    image.keys.replace(image.keys.find("MDL01"), 5, "MDL02");
    RunUpdate(image, RunSpec{.packaged = true});
    ASSERT_TRUE(WaitForEvent("\"event\":\"update_done\""));
    ExpectFlashHolds(image, FlashAt(1, 0x0F0000));
}

TEST_F(WholeUpdate, DifferenceImageFitsTheSoftwareInThePhone) {
    StartPhone({"tarn", "vessa", {"sw-info = time", "sw-date = 01.02.99", "sw-time = 12:00:00"}});
    const TestImage image = PlainImage(0, 1, "SwType = 6\nBaseSwDate = 01.02.99\nBaseSwTime = 12:00:00\n");
    RunUpdate(image);
    ASSERT_TRUE(WaitForEvent("\"event\":\"update_done\""));
    ExpectFlashHolds(image, 0x0F0000);
}

TEST_F(WholeUpdate, DifferenceImageForOtherBaseSoftwareIsRefused) {
    EXPECT_EXIT(
        {
            ErrorsToStderr();
            StartPhone({"tarn", "vessa", {"sw-info = time", "sw-date = 01.02.99", "sw-time = 12:00:01"}});
            RunUpdate(PlainImage(0, 1, "SwType = 6\nBaseSwDate = 01.02.99\nBaseSwTime = 12:00:00\n"));
        },
        ::testing::ExitedWithCode(145), "XDI-Software \\( Diff \\) does not fit");
    EXPECT_EQ(CountOf(ChildEvents(), "\"event\":\"record\""), 0);
}

TEST_F(WholeUpdate, RefusedCompressionEndsBeforeAnyData) {
    EXPECT_EXIT(
        {
            ErrorsToStderr();
            StartPhone({"etarn", "vessa", {"compression = no"}});
            RunUpdate(PlainImage(3, 1, "Compression = 3\nCompWord2 = 50\n"));
        },
        ::testing::ExitedWithCode(ExitStatus(400)), "Compression-algorithm not supported by mobile");
    const std::string e = ChildEvents();
    EXPECT_EQ(CountOf(e, "\"event\":\"record\""), 0);
    EXPECT_NE(e.find("\"mi\":\"0xF0\""), std::string::npos) << e; // MI_ABORT before the end
}

// A text block in place of a record's ACK leaves the rest of the image unsent: the run must
// not go on to the final MI_EOT, which would mark the half-written software good.
TEST_F(WholeUpdate, TransferInterruptedByATextEndsWithTheTransfersFailure) {
    EXPECT_EXIT(
        {
            ErrorsToStderr();
            StartPhone({"tarn", "vessa", {"text = record:3 PAUSE"}});
            RunUpdate(PlainImage(0, 1));
        },
        ::testing::ExitedWithCode(85), "exitcode 85");
    const std::string e = ChildEvents();
    EXPECT_EQ(CountOf(e, "\"mi\":\"0x04\""), 1) << e;
    EXPECT_EQ(CountOf(e, "update_done"), 0);
}

struct EarlyEnd {
    int swType;
    int exitCode;
    const char* message;
};

class SoftwareTypes : public WholeUpdate, public ::testing::WithParamInterface<EarlyEnd> {};

// Data for the EEPROM simulation and the voice memo end the run once programmed; an unknown
// type is refused after the transfer. None of them gets a date stamp or statistics.
TEST_P(SoftwareTypes, EndAfterTheTransferWithMiAbort) {
    const EarlyEnd t = GetParam();
    const TestImage image = PlainImage(0, 1, "SwType = " + std::to_string(t.swType) + "\n");
    EXPECT_EXIT(
        {
            ErrorsToStderr();
            StartPhone({"tarn", "vessa", {}});
            RunUpdate(image);
        },
        ::testing::ExitedWithCode(t.exitCode), t.message);
    const std::string e = ChildEvents();
    EXPECT_EQ(CountOf(e, "\"event\":\"record\""), static_cast<int>(image.RecordCount())) << e;
    EXPECT_NE(e.find("\"event\":\"abort\""), std::string::npos) << e;
    EXPECT_EQ(CountOf(e, "\"mi\":\"0x04\""), 1) << e;
}

INSTANTIATE_TEST_SUITE_P(Types, SoftwareTypes,
                         ::testing::Values(EarlyEnd{1, 0, "eesimu-data stored in flash"},
                                           EarlyEnd{2, 0, "voice-memo-data stored in flash"}, EarlyEnd{7, 130, ""}),
                         [](const testing::TestParamInfo<EarlyEnd>& p) { return "SwType" + std::to_string(p.param.swType); });

} // namespace
} // namespace updatetest

namespace updatetest {
namespace {

struct NotTheAnswer {
    const char* name;
    std::vector<std::string> phone;
    int chipType;
    const char* keys;
    int exitCode;
};

class TextInPlaceOfAnAnswer : public WholeUpdate, public ::testing::WithParamInterface<NotTheAnswer> {};

// A step that reads fields out of its answer reads them only from that answer: a text that
// comes first ends the step as a bad answer of its kind would.
TEST_P(TextInPlaceOfAnAnswer, EndsTheStep) {
    const NotTheAnswer t = GetParam();
    EXPECT_EXIT(
        {
            ErrorsToStderr();
            StartPhone({t.chipType == 3 ? "etarn" : "tarn", "vessa", t.phone});
            RunUpdate(PlainImage(t.chipType, 1, t.keys));
        },
        ::testing::ExitedWithCode(ExitStatus(t.exitCode)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TextInPlaceOfAnAnswer,
    ::testing::Values(NotTheAnswer{"CompressionOn", {"text = mi:0x80 ZIP"}, 3, "Compression = 3\n", 400},
                      NotTheAnswer{"ReadArea", {"text = mi:0xC8 AREA"}, 0,
                                   "SwType = 4\nSplitId = 0\nSplitIdAddress = 0x070000\n", 85},
                      NotTheAnswer{"FinalEot", {"text = mi:0x04@2 DONE"}, 0, "", 85}),
    [](const testing::TestParamInfo<NotTheAnswer>& p) { return std::string(p.param.name); });

} // namespace
} // namespace updatetest
