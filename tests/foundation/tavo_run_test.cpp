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

namespace {

namespace fs = std::filesystem;

// Runs the built program as a child process in a scratch directory and holds its exit status, its
// printed text and its decoded trace records against fixed expectations. A test first writes
// TAVO.INI and, where the run needs one, builds an image with the image tool; Run then starts the
// program and leaves what it printed in output_ for the checks that follow. A wait status carries
// only the low eight bits of an exit code, so code 904 is seen as 904 - 3 * 256 = 136, while the
// trace record shows the full number.
class TavoRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("foundation_tavo_" + std::to_string(getpid()));
        // The process id in the name keeps test processes running at the same time apart; an id
        // can come round again, so leftovers under the same name are cleared first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Replaces the whole file. The temporary stream is destroyed at the end of the statement, so
    // the text is on disk before a child is started.
    void Ini(const std::string& text) { std::ofstream(dir_ / "TAVO.INI") << text; }

    // An image of the chip type and tool version given, written by the image tool.
    void Image(const std::string& name, int chipType, int toolVersion = 191) {
        std::ofstream(dir_ / "payload.bin") << std::string(300, '\x5A');
        std::ofstream(dir_ / "image.txt") << "HeaderVersion = 100\nRequiredToolVersion = " << toolVersion
                                          << "\nSwDate = 12.05.99\nSwTime = 14:30:00\nChipType = " << chipType
                                          << "\nSwType = 0\nLocater = 0x200000 0x3FFFFF\nPayload = payload.bin\n"
                                             "LoadAddress = 0x200000\n";
        ChildProcess tool({XBITOOL_EXE, "build", (dir_ / "image.txt").string(), (dir_ / name).string()});
        // A failed ASSERT here leaves only Image, not the test that called it: the test goes on
        // and its later checks fail too.
        ASSERT_EQ(tool.Wait(), 0);
    }

    // Returns the exit status. The defaults describe a plain DOS host with COM1 unplugged; program
    // is replaced only to start a packaged executable.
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
        tavo.CloseInput();
        const int status = tavo.Wait(20000);
        // Overwritten by each run, so a test must look at the output before it calls Run again.
        output_ = tavo.Output();
        return status;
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
        // SetUp runs once per test, not once per case, so a file from an earlier case would still
        // be here. Removing a file that does not exist is no error.
        fs::remove(dir_ / "TAVO.INI");
        if (c.ini) Ini(c.ini);
        EXPECT_EQ(Run(c.args), c.status) << output_;
    }
}

// The steps up to the boot, which this build does not make yet: it ends there with its
// internal-error code.
TEST_F(TavoRunTest, HostPortAndToolVersionDecideHowFarTheRunGoes) {
    struct Case {
        const char* name;
        const char* ini;
        const char* host;
        int toolVersion;
        int status;
        const char* shows; // a text of the output, or nullptr
    };
    // The cases differ in host, port settings and the tool version the image asks for. Versions
    // 191 and 192 lie on either side of the limit that ToolVersionOk draws.
    const Case cases[] = {
        {"plain DOS reaches the boot", "", "dos", 191, 904 & 0xFF, nullptr},
        {"Windows NT is refused", "", "nt", 191, 50, "Cancelling Software-Update under Windows NT"},
        {"Windows NT allowed for an image file", "IGNORE_NT = YES\n", "nt", 191, 904 & 0xFF, "we well try it"},
        {"Windows in enhanced mode stops", "", "win31-enhanced", 191, 9, "errror while detecting OS!"},
        {"Windows 95 warns and goes on", "", "win95", 191, 904 & 0xFF, "under Windows on your own risk"},
        {"update port missing", "COM = 3\nTRACEPORT = 4\n", "dos", 191, 209, "COM 3 is not available"},
        {"image needs a newer tool", "", "dos", 192, 221, "you need a new TAVO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings common to all cases come first and the case's own lines are appended, so
        // each of those must end with its own newline.
        Ini(std::string("LANGUAGE = ENGLISH\nCHECKBOOTBOX = NO\n") + c.ini);
        // Built anew for each case, because the required tool version is written into the image.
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
    // No arguments are given: the image is already packed into the executable. IGNORE_NT = YES
    // lets a run with a separate image file reach 904, but here the status must still be 50.
    EXPECT_EQ(Run({}, "nt", "unplugged", packaged), 50) << output_;
    EXPECT_EQ(output_.find("we well try it"), std::string::npos) << output_;
}

TEST_F(TavoRunTest, TraceCableInsteadOfABootBox) {
    Ini("LANGUAGE = ENGLISH\nCHECKBOOTBOX = YES\nTRACEMODUS = TO_FILE\nTRACEGROUP = 11\n");
    Image("S25.XBI", 1);
    // A loop-back plug ties CTS to RTS, as a trace cable does.
    EXPECT_EQ(Run({"/nocheck", "s25"}, "dos", "loop"), 904 & 0xFF) << output_;
    EXPECT_NE(output_.find("tracecable with V4!"), std::string::npos) << output_;
    std::ifstream in(dir_ / "trace00.trc", std::ios::binary);
    // Stream buffer iterators deliver every byte; formatted extraction would skip those that look
    // like white space.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // The baud rate is recorded in whole thousands, so 57600 appears as 57 in the line looked for.
    const auto lines = tracedump::DecodeTraceFile(bytes.data(), bytes.size());
    // 57600 baud, boot divisor 4 and update divisor 2 for chip type 1, no double rate.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "0801 [08] baud rate / 1000, fast boot, boot divisor, update divisor, double rate: 57 0 4 2 0"),
              lines.end());
    // The update port was open at the end: the termination recorded and closed it.
    ASSERT_GE(lines.size(), 3u);
    // The size check above must come first: with fewer than three lines, end() - 3 would point
    // before the beginning.
    const std::vector<std::string> tail(lines.end() - 3, lines.end());
    const std::vector<std::string> expected = {
        "0101 [01] program ends with exit code: 904",
        "020D [02] NAK and rubbish counters at program end: 0 0",
        "0102 [01] update port closed at program end (port index): 0",
    };
    EXPECT_EQ(tail, expected);
}

TEST_F(TavoRunTest, TraceFileEndsWithTheExitRecord) {
    Ini("COM = 1\nTRACEMODUS = TO_FILE\n");
    EXPECT_EQ(Run({"MISSING"}), 220) << output_;
    const fs::path trace = dir_ / "trace00.trc";
    ASSERT_TRUE(fs::exists(trace)) << output_;
    std::ifstream in(trace, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto lines = tracedump::DecodeTraceFile(bytes.data(), bytes.size());
    // Stops the test here when nothing was decoded, since back() and front() on an empty vector
    // are undefined.
    ASSERT_FALSE(lines.empty());
    // No port record follows the exit record in this run, unlike the run with the trace cable,
    // where two more lines come after it.
    EXPECT_EQ(lines.back(), "0101 [01] program ends with exit code: 220");
    EXPECT_NE(lines.front().find("run started"), std::string::npos) << lines.front();
}

} // namespace
