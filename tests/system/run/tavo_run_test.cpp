// The program as a whole, started from a directory of its own: every end goes through the
// termination with a defined exit code, and the trace file records it last.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "decode.h"
#include "helpers.h"

namespace {

namespace fs = std::filesystem;

// ESC during the wake-up of a Tarn/HiTarn phone.
constexpr int kEscInWakeUp = 232; // the status of exit code 302

class TavoRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("foundation_tavo_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Ini(const std::string& text) { std::ofstream(dir_ / "TAVO.INI") << text; }

    // An image of the chip type and tool version given, written by the image tool.
    void Image(const std::string& name, int chipType, int toolVersion = 191) {
        std::ofstream(dir_ / "payload.bin") << std::string(300, '\x5A');
        std::ofstream(dir_ / "image.txt") << "HeaderVersion = 100\nRequiredToolVersion = " << toolVersion
                                          << "\nSwDate = 12.05.99\nSwTime = 14:30:00\nChipType = " << chipType
                                          << "\nSwType = 0\nLocater = 0x200000 0x3FFFFF\nPayload = payload.bin\n"
                                             "LoadAddress = 0x200000\n";
        ChildProcess tool({XBITOOL_EXE, "build", (dir_ / "image.txt").string(), (dir_ / name).string()});
        ASSERT_EQ(tool.Wait(), 0);
    }

    int Run(const std::vector<std::string>& args, const std::string& host = "dos", const std::string& com1 = "unplugged",
            const std::string& program = TAVO_EXE) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        // No real serial device is touched; the host is plain DOS.
        ChildProcess tavo(argv,
                          {{"TAVO_COM1", com1}, {"TAVO_COM2", "unplugged"}, {"TAVO_COM3", "none"},
                           {"TAVO_COM4", "none"}, {"TAVO_HOST", host}, {"TMP", dir_.string()},
                           {"VCBINI", ""}, {"NO_COLOR", "1"}, {"TAVO_TIME_SCALE", "20"}},
                          dir_.string());
        // ESC ends a boot that waits for a phone that is not there.
        tavo.Write("\x1b");
        tavo.CloseInput();
        const int status = tavo.Wait(20000);
        output_ = tavo.Output();
        return status;
    }
    // The first trace file of the run, decoded one line per record.
    std::vector<std::string> TraceLines() const {
        const std::vector<uint8_t> bytes = testsupport::ReadBytes(dir_ / "trace00.trc");
        return tracedump::DecodeTraceFile(bytes.data(), bytes.size());
    }
    fs::path dir_;
    std::string output_;
};

TEST_F(TavoRunTest, EndsWithTheCodeOfItsCause) {
    struct Case {
        const char* name;
        const char* ini; // nullptr: no TAVO.INI
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"no configuration file", nullptr, {"IMAGE"}, 206},
        {"image not found", "COM = 1\n", {"MISSING"}, 220},
        {"ports that do not pair", "COM = 2\nTRACEPORT = 4\n", {"MISSING"}, 207},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "TAVO.INI");
        if (c.ini) Ini(c.ini);
        EXPECT_EQ(Run(c.args), c.status) << output_;
    }
}

// The steps up to the boot: with no phone on the cable the wake-up goes on until ESC, which
// the runs here have waiting in their input.
TEST_F(TavoRunTest, HostPortAndToolVersionDecideHowFarTheRunGoes) {
    struct Case {
        const char* name;
        const char* ini;
        const char* host;
        int toolVersion;
        int status;
        const char* shows; // a text of the output, or nullptr
    };
    const Case cases[] = {
        {"plain DOS reaches the boot", "", "dos", 191, kEscInWakeUp, nullptr},
        {"Windows NT is refused", "", "nt", 191, 50, "Cancelling Software-Update under Windows NT"},
        {"Windows NT allowed for an image file", "IGNORE_NT = YES\n", "nt", 191, kEscInWakeUp, "we well try it"},
        {"Windows in enhanced mode stops", "", "win31-enhanced", 191, 9, "errror while detecting OS!"},
        {"Windows 95 warns and goes on", "", "win95", 191, kEscInWakeUp, "under Windows on your own risk"},
        {"update port missing", "COM = 3\nTRACEPORT = 4\n", "dos", 191, 209, "COM 3 is not available"},
        {"image needs a newer tool", "", "dos", 192, 221, "you need a new TAVO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ini(std::string("LANGUAGE = ENGLISH\nCHECKBOOTBOX = NO\n") + c.ini);
        Image("S25.XBI", 1, c.toolVersion);
        EXPECT_EQ(Run({"/nocheck", "s25"}, c.host), c.status) << output_;
        if (c.shows) {
            EXPECT_NE(output_.find(c.shows), std::string::npos) << output_;
        }
    }
}

TEST_F(TavoRunTest, PackagedProgramIsRefusedUnderWindowsNtWhateverTheSettings) {
    Ini("LANGUAGE = ENGLISH\nIGNORE_NT = YES\n");
    Image("S25.XBI", 1);
    const std::string packaged = (dir_ / "tavo-s25").string();
    ChildProcess pack({XBITOOL_EXE, "pack", (dir_ / "S25.XBI").string(), TAVO_EXE, packaged});
    ASSERT_EQ(pack.Wait(), 0);
    EXPECT_EQ(Run({}, "nt", "unplugged", packaged), 50) << output_;
    EXPECT_EQ(output_.find("we well try it"), std::string::npos) << output_;
}

TEST_F(TavoRunTest, TraceCableInsteadOfABootBox) {
    Ini("LANGUAGE = ENGLISH\nCHECKBOOTBOX = YES\nTRACEMODUS = TO_FILE\nTRACEGROUP = 11\n");
    Image("S25.XBI", 1);
    // A loop-back plug ties CTS to RTS, as a trace cable does.
    EXPECT_EQ(Run({"/nocheck", "s25"}, "dos", "loop"), kEscInWakeUp) << output_;
    EXPECT_NE(output_.find("tracecable with V4!"), std::string::npos) << output_;
    const auto lines = TraceLines();
    // 57600 baud, boot divisor 4 and update divisor 2 for chip type 1, no double rate.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "0801 [08] baud rate / 1000, fast boot, boot divisor, update divisor, double rate: 57 0 4 2 0"),
              lines.end());
    // The update port was open at the end: the termination recorded and closed it.
    ASSERT_GE(lines.size(), 3u);
    const std::vector<std::string> tail(lines.end() - 3, lines.end());
    const std::vector<std::string> expected = {
        "0101 [01] program ends with exit code: 302",
        "020D [02] NAK and rubbish counters at program end: 0 0",
        "0102 [01] update port closed at program end (port index): 0",
    };
    EXPECT_EQ(tail, expected);
}

// The boot-box test by chip type and setting: only a trace cable found by the test lowers
// the rates; with the test switched off the run warns and keeps them.
TEST_F(TavoRunTest, BootBoxTestDecidesTheLinkRates) {
    const std::string traceCable = "tracecable with V4!";
    const std::string testOff = "BootBoxCheck disabled, V4-Update with tracecable only with max. 57,6k-baud!";
    struct Case {
        const char* name;
        int chipType;
        const char* checkBootBox;
        const char* cable; // unplugged: CTS stays off (a boot box); loop: CTS follows RTS
        const char* shows; // nullptr: neither message
        const char* rates; // baud rate / 1000, fast boot, boot divisor, update divisor, double rate
    };
    const Case cases[] = {
        {"boot box found", 1, "YES", "unplugged", nullptr, "115 0 4 1 0"},
        {"test off with a trace cable", 1, "NO", "loop", "off", "115 0 4 1 0"},
        {"chip type 0 makes no test", 0, "YES", "loop", nullptr, "57 0 4 2 1"},
        {"E-Tarn on a trace cable", 3, "YES", "loop", "cable", "57 0 2 2 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "trace00.trc");
        Ini(std::string("LANGUAGE = ENGLISH\nTRACEMODUS = TO_FILE\nTRACEGROUP = 8\nCHECKBOOTBOX = ") +
            c.checkBootBox + "\n");
        Image("S25.XBI", c.chipType);
        // The E-Tarn boot finds no phone behind the plug; the Tarn/HiTarn wake-up goes on until
        // the ESC waiting in the input.
        EXPECT_EQ(Run({"/nocheck", "s25"}, "dos", c.cable), c.chipType >= 3 ? 1 : kEscInWakeUp) << output_;
        const bool cable = c.shows && std::string(c.shows) == "cable";
        const bool off = c.shows && std::string(c.shows) == "off";
        EXPECT_EQ(output_.find(traceCable) != std::string::npos, cable) << output_;
        EXPECT_EQ(output_.find(testOff) != std::string::npos, off) << output_;
        const auto lines = TraceLines();
        const std::string expected =
            std::string("0801 [08] baud rate / 1000, fast boot, boot divisor, update divisor, double rate: ") + c.rates;
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
}

// ASIC and write-enable types not given in TAVO.INI come from the header; given ones stay.
// The header's write-enable is taken only from 1 to 8.
TEST_F(TavoRunTest, AsicAndWriteEnableTypesFromTheHeader) {
    struct Case {
        const char* name;
        const char* ini;
        int asicType, writeEnable; // of the header
        const char* traced;        // before, before, after, after
    };
    const Case cases[] = {
        {"both from the header", "", 1, 5, "2 9 1 5"},
        {"write-enable 8 is the last taken", "", 1, 8, "2 9 1 8"},
        {"out of range gives 0", "", 3, 9, "2 9 0 0"},
        {"write-enable 0 stays 0", "", 0, 0, "2 9 0 0"},
        {"given types are kept", "ASIC_TYP = ORLEN\nWE_TYP = WE_LOW\n", 1, 5, "0 1 0 1"},
        {"only the missing one is taken", "WE_TYP = WE_ETARNOLDHIGH\n", 1, 5, "2 8 1 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "trace00.trc");
        Ini(std::string("LANGUAGE = ENGLISH\nTRACEMODUS = TO_FILE\nCHECKBOOTBOX = NO\n") + c.ini);
        std::ofstream(dir_ / "payload.bin") << std::string(300, '\x5A');
        std::ofstream(dir_ / "image.txt") << "HeaderVersion = 100\nRequiredToolVersion = 191\nChipType = 1\n"
                                             "AsicType = " << c.asicType << "\nWriteEnable = " << c.writeEnable
                                          << "\nPayload = payload.bin\nLoadAddress = 0x200000\n";
        ChildProcess tool({XBITOOL_EXE, "build", (dir_ / "image.txt").string(), (dir_ / "S25.XBI").string()});
        ASSERT_EQ(tool.Wait(), 0) << tool.Output();
        EXPECT_EQ(Run({"/nocheck", "s25"}), kEscInWakeUp) << output_;
        const auto lines = TraceLines();
        const std::string expected =
            std::string("010B [01] ASIC and write-enable type (before, before, after, after): ") + c.traced;
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
}

TEST_F(TavoRunTest, TraceFileEndsWithTheExitRecord) {
    Ini("COM = 1\nTRACEMODUS = TO_FILE\n");
    EXPECT_EQ(Run({"MISSING"}), 220) << output_;
    ASSERT_TRUE(fs::exists(dir_ / "trace00.trc")) << output_;
    const auto lines = TraceLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "0101 [01] program ends with exit code: 220");
    EXPECT_NE(lines.front().find("run started"), std::string::npos) << lines.front();
}

} // namespace
