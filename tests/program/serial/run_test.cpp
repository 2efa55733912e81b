// The program itself on the port checks and the serial trace: the refusal of a port pair,
// a missing update port, and what a captured trace port carries, plain and in EMV mode.
#include "run_tavo.h"

#include "decode.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace tavo_test;

class TavoPorts : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = scratch_.Dir();
        const RunResult built = BuildSmallImage(XBITOOL_EXE, work_);
        ASSERT_EQ(built.status, 0) << built.err;
    }
    RunResult Tavo(const std::string& ini, const std::vector<std::string>& args,
                   std::map<std::string, std::string> env = {}) {
        WriteFile(work_ / "TAVO.INI", "LANGUAGE = ENGLISH\nCHECKBOOTBOX = NO\n" + ini);
        env.emplace("TAVO_COM1", "unplugged");
        env.emplace("TAVO_COM2", "unplugged");
        env.emplace("TAVO_COM4", "unplugged");
        env["TAVO_TIME_SCALE"] = "20";
        env["NO_COLOR"] = "1";
        env["TMP"] = work_.string();
        return RunProgram(TAVO_EXE, args, work_, env, 20000, "\x1b");
    }
    std::vector<std::string> Captured() {
        const std::string bytes = ReadFile(work_ / "capture");
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        return tracedump::DecodeSerialStream(data, bytes.size());
    }

    Scratch scratch_;
    fs::path work_;
};

// With no phone on the cable the run ends in the wake-up, by the ESC waiting in its input.
constexpr int kEndBeforeBoot = 232; // the status of exit code 302
constexpr int kHelpPage = 1;

TEST_F(TavoPorts, PortPairsAreCheckedFirst) {
    const struct {
        const char* ini;
        int status;
    } cases[] = {
        {"COM = 2\nTRACEPORT = 4\nTRACEMODUS = DISABLED\n", 207},
        {"COM = 2\nTRACEPORT = 4\nTRACEMODUS = TO_FILE\n", 207},
        {"COM = 2\nTRACEPORT = 4\nTRACEMODUS = SERIAL\n", 207},
        {"COM = 4\nTRACEPORT = 2\nTRACEMODUS = SERIAL\n", 207},
        {"COM = 4\nTRACEPORT = 2\nTRACEMODUS = TO_FILE\n", kHelpPage},
        {"COM = 1\nTRACEPORT = 1\nTRACEMODUS = DISABLED\n", kHelpPage},
        {"COM = 1\nTRACEPORT = 1\nTRACEMODUS = SERIAL\n", 207},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        const RunResult r = Tavo(c.ini, {"/h"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const bool refused = r.out.find(" is not valid!\nplease use COM1 with COM2 or COM3 with COM4.\n") != std::string::npos;
        EXPECT_EQ(refused, c.status == 207) << r.out;
    }
    const RunResult r = Tavo("COM = 2\nTRACEPORT = 4\n", {"/h"});
    EXPECT_NE(r.out.find("combination of serial ports COM2 with COM4 is not valid!"), std::string::npos) << r.out;
}

TEST_F(TavoPorts, UpdatePortThatThePcLacks) {
    const RunResult r = Tavo("COM = 1\nTRACEPORT = 2\n", {"/nocheck", "s25"}, {{"TAVO_COM1", "none"}});
    EXPECT_EQ(r.status, 209) << r.out << r.err;
    EXPECT_NE(r.out.find("sorry, COM 1 is not available on this PC !\nplease select a different one.\n"),
              std::string::npos)
        << r.out;
}

TEST_F(TavoPorts, SerialTraceCarriesTheRecordsUpToTheExit) {
    const RunResult r = Tavo("COM = 1\nTRACEPORT = 2\nTRACEMODUS = SERIAL\nTRACERATE = 57600\n", {"/nocheck", "s25"},
                             {{"TAVO_COM2", "file:" + (work_ / "capture").string()}});
    EXPECT_EQ(r.status, kEndBeforeBoot) << r.out << r.err;
    EXPECT_NE(r.out.find("\ntrace-output will be send to COM2 with 57.6 kBaud\n"), std::string::npos) << r.out;
    const auto lines = Captured();
    ASSERT_FALSE(lines.empty());
    // The termination records the exit and the update port it closes, and only then ends the trace.
    ASSERT_GE(lines.size(), 2u);
    const std::vector<std::string> tail(lines.end() - 2, lines.end());
    const std::vector<std::string> expectedTail = {"0101 [01] program ends with exit code: 302",
                                                   "0102 [01] update port closed at program end (port index): 0"};
    EXPECT_EQ(tail, expectedTail);
    for (const auto& line : lines) EXPECT_EQ(line.find("skipped"), std::string::npos) << line;
}

TEST_F(TavoPorts, EmvModeSendsOnlyItsRecords) {
    const RunResult r = Tavo("COM = 1\nTRACEPORT = 2\nTRACEMODUS = SERIAL\nEMVTEST = YES\n", {"/nocheck", "s25"},
                             {{"TAVO_COM2", "file:" + (work_ / "capture").string()}});
    EXPECT_EQ(r.status, kEndBeforeBoot) << r.out << r.err;
    const std::vector<std::string> expected = {"EMV start", "EMV image named", "EMV update software chosen",
                                               "EMV end, failed: 0"};
    EXPECT_EQ(Captured(), expected);
}

TEST_F(TavoPorts, MissingTracePortLeavesTheTraceOffQuietly) {
    const RunResult r = Tavo("COM = 1\nTRACEPORT = 2\nTRACEMODUS = SERIAL\nEMVTEST = YES\n", {"/nocheck", "s25"},
                             {{"TAVO_COM2", "none"}});
    EXPECT_EQ(r.status, kEndBeforeBoot) << r.out << r.err;
    EXPECT_EQ(r.out.find("trace-output"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("EMV"), std::string::npos) << r.out;
}

} // namespace
