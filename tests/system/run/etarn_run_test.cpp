// The real program against the real phone simulator with images of the E-Tarn generation:
// the boot through the service link, the rate it settles on, and each failure's report.
#include "phonesim_process.h"
#include "run_tavo.h"
#include "update_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::PhonesimProcess;
using testsupport::SwitchedOffPhone;
using namespace tavo_test;
namespace fs = std::filesystem;

// Each test builds an image for a chip type, starts a simulated phone with a matching or faulty
// scenario, and runs tavo against it. The ETarnRun fixture supplies the scratch directory, the
// image and the run, and ETarnWholeUpdate adds a table of complete updates to it. Failed boots are
// judged by the end of the output, the trace by the records tracedump prints, and complete updates
// by output, the simulator's events and its flash dump. MakeImage has to come before a run, and
// the phone must be listening.
constexpr const char* kBootFailed = "\nerror connecting mobile with etarn!";

// 4 KiB of mobile software at the start of the E-Tarn flash.
std::string Payload() {
    std::string payload(4096, '\0');
    // 256 times 7 is a multiple of 256, so without the second term each 256-byte page would be
    // alike. With it byte 0 is 0 and byte 256 is 1, and a page written to the wrong place shows in
    // the comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 256);
    return payload;
}

// The flash holds exactly the image's records and the date stamp, nothing else.
void ExpectFlashIsImageAndStamp(const fs::path& image, const std::string& dump) {
    const RunResult same = updateimage::CompareFlash(image, dump);
    EXPECT_EQ(same.status, 0) << same.out << same.err;
}

class ETarnRun : public ::testing::Test {
protected:
    // Replaces the S.XBI of an earlier call. A failed ASSERT ends only this helper, not the test
    // that called it.
    void MakeImage(int chipType) {
        const RunResult r = updateimage::BuildImage(work_.Dir(), "S.XBI", chipType, 0, "18:00:00", 1, Payload());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    RunResult Run(PhonesimProcess& phone, const std::string& extraIni = "",
                  const std::vector<std::string>& args = {"S.XBI", "/nocheck"}) {
        // Written anew for each run, so no setting stays from the one before. extraIni must
        // consist of whole lines.
        WriteFile(work_.Dir() / "TAVO.INI", "COM = 1\nLANGUAGE = ENGLISH\n" + extraIni);
        return RunProgram(tavo_test::BinDir() / "tavo", args, work_.Dir(),
                          {{"TAVO_COM1", phone.Address()}, {"TAVO_HOST", "dos"}, {"NO_COLOR", "1"}}, 60000);
    }

    Scratch work_;
};

TEST_F(ETarnRun, BootFailuresEndWithTheirReport) {
    const struct { const char* what; int chipType; std::vector<std::string> phone; } cases[] = {
        {"memory-test error", 3, {"chip = etarn", "memtest-error = 0x12"}},
        {"only wrong mask numbers", 4, {"chip = etarn", "mask = 0x9F"}},
        {"internal-RAM loader refused by a plain E-Tarn", 5, {"chip = etarn"}},
        {"no E-Tarn boot ROM", 3, {"chip = tarn"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeImage(c.chipType);
        PhonesimProcess phone(SwitchedOffPhone(c.phone));
        ASSERT_TRUE(phone.Listening());
        const RunResult r = Run(phone);
        EXPECT_EQ(r.status, 1) << r.out;
        // The image's chip type decides which loader is announced: 5 gives the ETarnPlus name, 3
        // and 4 the plain one.
        EXPECT_NE(r.out.find(c.chipType == 5 ? "trying to connect to mobile with ETarnPlus-Boot-Strap-Loader"
                                             : "trying to connect to mobile with ETarn-Boot-Strap-Loader"),
                  std::string::npos)
            << r.out;
        // The report must be the very end of the output. The length is tested first because for a
        // shorter output the subtraction would wrap round and compare would throw.
        EXPECT_TRUE(r.out.size() >= std::string(kBootFailed).size() &&
                    r.out.compare(r.out.size() - std::string(kBootFailed).size(), std::string::npos, kBootFailed) == 0)
            << r.out;
        EXPECT_EQ(r.out.find("updating the software with"), std::string::npos) << r.out;
    }
}

// The trace file names the state, the chip's mask number and the boot's last step, and on a
// failure the error code.
TEST_F(ETarnRun, TheTraceRecordsTheBoot) {
    // The mask numbers are hex in the scenario and decimal in the trace: of 0x9F and 0xA3 the
    // record names the second, 163. The other case sets no mask and expects 160.
    const struct { std::vector<std::string> phone; std::vector<std::string> records; } cases[] = {
        {{"chip-type = 3", "mask = 0x9F 0xA3"},
         {"4001 [40] update step entered (main state, name): 2 \"Anbooten ETarn\"",
          "021E [02] E-Tarn boot: mask number of the chip: 163",
          "021F [02] E-Tarn boot: last step: \"received prompt for BOT block 6, sending Botblock 6\""}},
        {{"chip-type = 3", "memtest-error = 0x13"},
         {"021E [02] E-Tarn boot: mask number of the chip: 160",
          "021F [02] E-Tarn boot: last step: \"mobile memory error testing 0x00\"",
          "0220 [02] E-Tarn boot failed (error code): 2", "0101 [01] program ends with exit code: 1"}},
    };
    MakeImage(3);
    for (const auto& c : cases) {
        PhonesimProcess phone(SwitchedOffPhone(c.phone));
        ASSERT_TRUE(phone.Listening());
        std::error_code ec;
        // Clears the trace of the case before, so the dump below cannot show an old run. The form
        // with ec does not throw.
        fs::remove(work_.Dir() / "trace00.trc", ec);
        WriteFile(work_.Dir() / "TAVO.INI",
                  "COM = 1\nLANGUAGE = ENGLISH\nTRACEMODUS = TO_FILE\nTRACELEVEL = 3\nTRACEGROUP = 127\n");
        // The result is not looked at, since one case succeeds and the other fails; the trace
        // tells which.
        RunProgram(tavo_test::BinDir() / "tavo", {"S.XBI", "/nocheck"}, work_.Dir(),
                   {{"TAVO_COM1", phone.Address()}, {"TMP", work_.Dir().string()}, {"NO_COLOR", "1"}}, 60000);
        const RunResult trace =
            RunProgram(tavo_test::BinDir() / "tracedump", {(work_.Dir() / "trace00.trc").string()}, work_.Dir());
        ASSERT_EQ(trace.status, 0) << trace.err;
        size_t at = 0;
        for (const std::string& record : c.records) {
            // Searching on from the last hit makes the records' order count. The added newline
            // ties the match to the line's end, so an error code of 2 is not found in 20. After a
            // miss the position stays, and the remaining records are still looked for.
            const size_t found = trace.out.find(record + "\n", at);
            EXPECT_NE(found, std::string::npos) << record << "\n" << trace.out;
            if (found != std::string::npos) at = found;
        }
    }
}

struct WholeUpdate {
    friend void PrintTo(const WholeUpdate& c, std::ostream* os) { *os << c.what; }
    // Also the name of the generated test, so it may hold only letters, digits and underscores.
    const char* what;
    int chipType;
    std::vector<std::string> phone;
    std::string ini;
    std::vector<std::string> args;
    const char* settledBaud; // of the phone's line after the boot
    const char* shownRate;   // message 10
    bool fallback;           // message 11 before it
};

class ETarnWholeUpdate : public ETarnRun, public ::testing::WithParamInterface<WholeUpdate> {};

TEST_P(ETarnWholeUpdate, EndsWithExitZeroAndTheImageInTheFlash) {
    const WholeUpdate& c = GetParam();
    MakeImage(c.chipType);
    std::vector<std::string> scenario = c.phone;
    // Taken from the same field as the image's chip type, so phone and image cannot disagree.
    scenario.push_back("chip-type = " + std::to_string(c.chipType));
    PhonesimProcess phone(SwitchedOffPhone(scenario));
    ASSERT_TRUE(phone.Listening());
    const RunResult r = Run(phone, c.ini, c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(std::string("updating the software with ") + c.shownRate + " kBd"), std::string::npos)
        << r.out;
    // The message must appear exactly when fallback is set. The trace cable row also runs at 57.6
    // kBd but expects no message, so the rate alone does not decide.
    EXPECT_EQ(r.out.find("can't switch baudrate, updating the software with 57.6 kBd") != std::string::npos, c.fallback)
        << r.out;
    EXPECT_EQ(r.out.find(kBootFailed), std::string::npos) << r.out;
    // The update software takes the records at the rate the boot settled on.
    std::string phoneLine;
    // Keeps the last line setting of the phone before the first record; later changes of the rate
    // do not count.
    for (const std::string& e : phone.EventLines("\"event\":")) {
        if (e.find("\"event\":\"line\",\"side\":\"phone\"") != std::string::npos) phoneLine = e;
        if (e.find("\"event\":\"record\"") != std::string::npos) break;
    }
    // The comma closes the number, so 57600 does not match a longer one that begins the same way.
    EXPECT_NE(phoneLine.find(std::string("\"baud\":") + c.settledBaud + ","), std::string::npos) << phoneLine;
    // The dump is compared only after this event, when the update is complete.
    ASSERT_TRUE(phone.WaitForEvent("\"event\":\"update_done\""));
    ExpectFlashIsImageAndStamp(work_.Dir() / "S.XBI", phone.Dump());
}

const std::vector<std::string> kNoCheck = {"S.XBI", "/nocheck"};
// Without /nocheck the phone has to answer in normal mode, so the rows using this also set start =
// normal.
const std::vector<std::string> kWithChecks = {"S.XBI"};

INSTANTIATE_TEST_SUITE_P(
    ChipTypes, ETarnWholeUpdate,
    ::testing::Values(
        WholeUpdate{"ETarn3At115200", 3, {}, "", kNoCheck, "115200", "115.2", false},
        WholeUpdate{"ETarn4At115200", 4, {}, "", kNoCheck, "115200", "115.2", false},
        WholeUpdate{"ETarnPlusAt115200", 5, {}, "", kNoCheck, "115200", "115.2", false},
        WholeUpdate{"FastCardAt200000", 3, {}, "FASTBOOT = YES\n", kNoCheck, "200000", "200.0", false},
        WholeUpdate{"PlusOnTheFastCard", 5, {}, "FASTBOOT = YES\n", kNoCheck, "200000", "200.0",
                    false},
        WholeUpdate{"FallbackTo57600", 3, {"etarn-switch-fails = yes"}, "", kNoCheck, "57600", "57.6",
                    true},
        WholeUpdate{"TraceCableStaysAt57600", 3, {"cable = tracecable"}, "", kNoCheck, "57600",
                    "57.6", false},
        // Contacted in normal mode, checked and switched off through the service link first.
        WholeUpdate{"ETarn3WithTheChecks", 3, {"start = normal", "sw-date = 01.02.26"}, "", kWithChecks, "115200",
                    "115.2", false},
        WholeUpdate{"ETarnPlusWithTheChecks", 5, {"start = normal", "sw-date = 01.02.26"}, "", kWithChecks,
                    "115200", "115.2", false}),
    [](const auto& p) { return std::string(p.param.what); });


} // namespace
