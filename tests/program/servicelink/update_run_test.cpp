// Whole updates of a switched-on phone (phonesim on COM1), checks included: the contact, the
// checks, the switch-off, the boot, the update, and the switch-on test with its results.
#include "phonesim_process.h"
#include "run_tavo.h"

#include <gtest/gtest.h>

namespace {

using namespace tavo_test;
using testsupport::CountOf;
using testsupport::PhonesimProcess;

constexpr int kSwitchOnFailed = 237; // the status of exit code 350

class SwitchedOnUpdate : public ::testing::Test {
protected:
    // S25.XBI: 4 KiB of software for MDL01, dated 12.05.99, version 0x10, for the chip type,
    // in the second 64 KiB of the phone's flash, its date stamp at the end of that area.
    void MakeImage(int chipType, const char* name = "S25.XBI") {
        std::string data(4096, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
        WriteFile(work_ / "payload.bin", data);
        const uint32_t base = chipType == 3 ? 0x800000 : 0;
        char area[96];
        std::snprintf(area, sizeof area, "StampAddress = 0x%06X\nLocater = 0x%06X 0x%06X\nLoadAddress = 0x%06X\n",
                      base + 0x1FFE0, base + 0x10000, base + 0x1FFFF, base + 0x10000);
        WriteFile(work_ / "image.txt",
                  "HeaderVersion = 100\nRequiredToolVersion = 191\nSwDate = 12.05.99\nSwTime = 14:30:00\n"
                  "MobileName = MDL01\nSvn = 16\nChipType = " +
                      std::to_string(chipType) +
                      "\nAsicType = 1\nWriteEnable = 4\nSwType = 0\nSwSize = 0x100000\nPayload = payload.bin\n" +
                      area);
        const RunResult built = RunProgram(XBITOOL_EXE, {"build", "image.txt", name}, work_);
        ASSERT_EQ(built.status, 0) << built.err;
    }
    // A switched-on phone of the chip type whose new software reports the image's date.
    void StartPhone(int chipType, std::vector<std::string> more = {}) {
        std::vector<std::string> options{"chip-type=" + std::to_string(chipType), "asic=vessa", "model=MDL01",
                                         "new-sw-date=12.05.99"};
        options.insert(options.end(), more.begin(), more.end());
        testsupport::PhonesimProcess::Options phone = testsupport::ServingPhone(options);
        phone.program = PHONESIM_EXE;
        phone_ = std::make_unique<PhonesimProcess>(phone);
        ASSERT_TRUE(phone_->Listening());
    }
    // The PC runs twice as fast as real time: most of a run is the switch-on test's own pauses,
    // and the boot ROMs still answer within the PC's polls.
    RunResult Tavo(const std::vector<std::string>& args, const std::string& ini = "",
                   const fs::path& program = TAVO_EXE) {
        WriteFile(work_ / "TAVO.INI", "COM = 1\nLANGUAGE = ENGLISH\nCHECK_FILE = YES\n" + ini);
        return RunProgram(program, args, work_,
                          {{"TAVO_COM1", phone_->Address()}, {"NO_COLOR", "1"}, {"TMP", work_.string()},
                           {"TAVO_TIME_SCALE", "2"}}, 240000);
    }

    Scratch scratch_;
    fs::path work_ = scratch_.Dir();
    std::unique_ptr<PhonesimProcess> phone_;
};

struct ChipCase {
    int chipType;
    const char* program; // the switch-on program the chip type takes
};

void PrintTo(const ChipCase& c, std::ostream* os) { *os << "chip type " << c.chipType; }

class WholeUpdate : public SwitchedOnUpdate, public ::testing::WithParamInterface<ChipCase> {};

// After the update the phone is switched on with the program its chip type takes (the E-Tarn
// one for chip type 3 only, whatever the phone's generation) and tells the new date.
TEST_P(WholeUpdate, ChecksUpdateAndSwitchOnInOrder) {
    const ChipCase& c = GetParam();
    MakeImage(c.chipType);
    StartPhone(c.chipType);
    const RunResult r = Tavo({"S25"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Switching off mobile ..."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("switching on mobile, testing ..."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("software-update was successfully done with SW: 12.05.99  !"), std::string::npos) << r.out;
    ASSERT_TRUE(phone_->WaitForEvent("\"event\":\"disconnect\""));
    const std::string log = phone_->EventLog();
    // In order: the checks end with the switch-off, the boot follows, and after the update the
    // switch-on program starts the new software, which tells its date.
    const size_t off = log.find("\"switch_off\",\"result\":\"off\"");
    const size_t boot = log.find("\"tag\":\"BOT ");
    const size_t done = log.find("\"update_done\"");
    const size_t on = log.find(std::string("\"tag\":\"") + c.program + "\"");
    const size_t date = log.rfind("\"link_out\",\"type\":14,\"data\":\"08");
    ASSERT_NE(off, std::string::npos) << log;
    EXPECT_LT(off, boot);
    EXPECT_LT(boot, done);
    EXPECT_LT(done, on);
    EXPECT_LT(on, date);
    EXPECT_NE(date, std::string::npos);
    // The flash holds the image's records and the date stamp, nothing else.
    const RunResult same = RunProgram(XBITOOL_EXE, {"compare", "S25.XBI", phone_->Dump()}, work_);
    EXPECT_EQ(same.status, 0) << same.out << same.err;
}

INSTANTIATE_TEST_SUITE_P(ChipTypes, WholeUpdate,
                         ::testing::Values(ChipCase{0, "SWON TARN"}, ChipCase{1, "SWON TARN"},
                                           ChipCase{2, "SWON TARN"}, ChipCase{3, "SWON ETARN"},
                                           ChipCase{4, "SWON TARN"}, ChipCase{5, "SWON TARN"}),
                         [](const ::testing::TestParamInfo<ChipCase>& p) {
                             return "ChipType" + std::to_string(p.param.chipType);
                         });

// The port starts in AT mode, and comes up so after the switch-on: switched by AT commands
// before the checks and again for the switch-on test.
TEST_F(SwitchedOnUpdate, AtModePhone) {
    MakeImage(3);
    StartPhone(3, {"at-mode=svc"});
    const RunResult r = Tavo({"S25"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_GE(CountOf(phone_->EventLog(), "\"at_command\",\"command\":\"at^svcb=1\",\"accepted\":1"), 2);
}

// An image named by its absolute path, in a directory of its own, is the one the phone gets.
TEST_F(SwitchedOnUpdate, ImageByAbsolutePath) {
    fs::create_directory(work_ / "images");
    MakeImage(3, "images/S25.XBI");
    StartPhone(3);
    const RunResult r = Tavo({(work_ / "images" / "S25").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const RunResult same =
        RunProgram(XBITOOL_EXE, {"compare", "images/S25.XBI", phone_->Dump()}, work_);
    EXPECT_EQ(same.status, 0) << same.out << same.err;
}

struct ResultCase {
    const char* what;
    std::vector<std::string> phone, args;
    std::string ini;
    int status;
    std::string shown;
    bool packaged;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.what; }

class SwitchOnResult : public SwitchedOnUpdate, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(SwitchOnResult, ExitAndMessage) {
    const ResultCase& c = GetParam();
    MakeImage(3);
    fs::path program = TAVO_EXE;
    if (c.packaged) {
        const RunResult packed = RunProgram(XBITOOL_EXE, {"pack", "S25.XBI", TAVO_EXE, "tavo-s25"}, work_);
        ASSERT_EQ(packed.status, 0) << packed.err;
        program = work_ / "tavo-s25";
    }
    StartPhone(3, c.phone);
    const RunResult r = Tavo(c.args, c.ini, program);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    const bool switchedOn = r.out.find("switching on mobile, testing ...") != std::string::npos;
    EXPECT_EQ(switchedOn, c.ini.empty()) << r.out;
}

const std::vector<std::string> kExitText{"exit-text=FLASH EXIT 3", "exit-text-interval-ms=200"};

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchOnResult,
    ::testing::Values(
        ResultCase{"ExitTextFileMode", kExitText, {"S25"}, "", kSwitchOnFailed,
                   "attention, software-update itself was ok,\nbut new Mobile-SW:   FLASH EXIT 3\n", false},
        ResultCase{"ExitTextPackaged", kExitText, {}, "", kSwitchOnFailed, "does not seem to work correctly !", true},
        // Without the patch the new software is not marked good: the phone stays in its boot ROM.
        ResultCase{"NoPatch", {}, {"S25", "/nopatch"}, "", kSwitchOnFailed, "does not seem to work correctly !",
                   false},
        ResultCase{"SwitchOnNotWanted", {}, {"S25"}, "SWITCH_ON = NO\n", 0, "", false}),
    [](const ::testing::TestParamInfo<ResultCase>& p) { return std::string(p.param.what); });

// /verify: after the switch-on test the image is read back out of the flash. The image's
// 4 KiB lie in one flash block at 0x810000; the first and the last written bytes of a block
// are always read, so a damage there is always found.
struct VerifyCase {
    const char* what;
    std::vector<std::string> phone;
    int status;
    std::string line; // the read-back's line
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.what; }

class ReadBack : public SwitchedOnUpdate, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(ReadBack, ComparesTheFlashAfterTheSwitchOnTest) {
    const VerifyCase& c = GetParam();
    MakeImage(3);
    StartPhone(3, c.phone);
    const RunResult r = Tavo({"S25", "/verify"});
    EXPECT_EQ(r.status, c.status) << r.out;
    const size_t testing = r.out.find("switching on mobile, testing ...");
    const size_t line = r.out.find(c.line);
    ASSERT_NE(line, std::string::npos) << r.out;
    EXPECT_LT(testing, line) << r.out;
    // The success line only where the flash was found equal, and then before the read-back's;
    // a difference is the run's last word.
    const size_t success = r.out.find("software-update was successfully done with SW: 12.05.99  !");
    if (c.status == 0) {
        EXPECT_LT(success, line) << r.out;
    } else {
        EXPECT_EQ(success, std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\n', line), r.out.size() - 1) << "the read-back's line is not the last:\n" << r.out;
    }
    ASSERT_TRUE(phone_->WaitForEvent("\"event\":\"disconnect\""));
    // The reads went to the phone after its new software had told its date.
    const std::string log = phone_->EventLog();
    const size_t date = log.find("\"link_out\",\"type\":14,\"data\":\"08");
    const size_t read = log.find("\"link_in\",\"type\":2,\"data\":\"02 00 00 81 00");
    EXPECT_NE(date, std::string::npos) << log;
    EXPECT_LT(date, read) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBack,
    ::testing::Values(
        VerifyCase{"ExactFlash", {}, 0, "read-back: the flash equals the image in every 64 KiB block it writes (1 block, a sample of "},
        VerifyCase{"DamagedFirstByte", {"damage=0x810000"}, 225,
                   "read-back: the flash differs from the image at 0x810000 (image 00, flash FF)\n"},
        VerifyCase{"DamagedLastByte", {"damage=0x810FFF"}, 225, "read-back: the flash differs from the image at 0x810FFF"},
        VerifyCase{"ReadsUnanswered", {"no-answer=memory"}, 226,
                   "read-back: the phone did not answer the read at 0x810000; the flash is not verified\n"}),
    [](const ::testing::TestParamInfo<VerifyCase>& p) { return std::string(p.param.what); });

} // namespace
