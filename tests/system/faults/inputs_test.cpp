// Bad input as a careless user or an attacker gives it to the programs: inputs that are no
// plain files, outputs that cannot be written or would overwrite an input, and tracedump
// reading a pipe as it fills.
#include "run_tavo.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tavo_test;
namespace fs = std::filesystem;

// SetUp writes this as image.desc, and msw.bin beside it with 64 bytes, the 0x40 of SwSize. The
// overwrite test later compares image.desc with this very text.
const char* kDesc = "HeaderVersion = 100\nRequiredToolVersion = 191\nSwDate = 24.12.26\nSwTime = 18:00:00\n"
                    "MobileName = MDL01\nSvn = 16\nChipType = 3\nSwType = 0\nSwSize = 0x40\n"
                    "StampAddress = 0x81FFF0\nAsicType = 1\nWriteEnable = 4\nLocater = 0x800000 0x81FFFF\n"
                    "Payload = msw.bin\nLoadAddress = 0x800000\n";

class BadInputs : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(Dir() / "msw.bin", std::string(64, 'x'));
        WriteFile(Dir() / "image.desc", kDesc);
        // A fatal failure here keeps the test body from running, so no test goes on without S.XBI.
        ASSERT_EQ(Run("xbitool", {"build", "image.desc", "S.XBI"}).status, 0);
    }
    fs::path Dir() const { return work_.Dir(); }
    // The run takes place in Dir(), which is why the tests can pass bare names such as image.desc
    // and find the same names in the messages.
    RunResult Run(const std::string& program, const std::vector<std::string>& args) {
        return RunProgram(BinDir() / program, args, Dir(), {{"NO_COLOR", "1"}}, 10000);
    }
    // Runs through the shell: the output goes where it says (e.g. > /dev/full).
    int Shell(const std::string& line) {
        // The PATH assignment holds for one command only, so line must begin with the program to
        // run. The cd lets a redirection such as 2>err.txt land in the scratch directory.
        const std::string cmd = "cd '" + Dir().string() + "' && PATH='" + BinDir().string() + ":/usr/bin:/bin' " + line;
        const int status = std::system(cmd.c_str());
        // system() returns a wait status, not an exit code: exit 1 arrives as 256 and is unpacked
        // to 1 here. A shell that did not exit normally gives -1, which equals no status the tests
        // expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A file of 4 GiB and one byte that takes no room on the disk.
    static void MakeSparse(const fs::path& p) {
        // resize_file needs a file that exists, hence the empty one first. The new size is
        // 4294967297, so the last byte lies at offset 0x100000000, the first that 32 bits cannot
        // hold.
        WriteFile(p, "");
        fs::resize_file(p, 0x100000001ull);
    }
    Scratch work_;
};

TEST_F(BadInputs, ImagesThatAreNoPlainFilesAreRefusedByName) {
    // Nothing ever opens this pipe for writing, so an ordinary blocking open for reading would
    // wait on it for ever.
    ASSERT_EQ(mkfifo((Dir() / "pipe.xbi").c_str(), 0600), 0);
    fs::create_directory(Dir() / "dir.xbi");
    WriteFile(Dir() / "short.xbi", "XBI");
    MakeSparse(Dir() / "big.xbi");
    const struct { const char* input; const char* says; } cases[] = {
        {"pipe.xbi", "pipe.xbi: is not a regular file (a pipe or a device), not an image"},
        {"/dev/zero", "/dev/zero: is not a regular file (a pipe or a device), not an image"},
        {"dir.xbi", "dir.xbi: is a directory, not an image"},
        {"short.xbi", "short.xbi: file too short for an image"},
        {"big.xbi", "big.xbi: file too large for an image (more than 4 GiB, beyond its 32-bit offsets)"},
        {"none.xbi", "none.xbi: no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const RunResult r = Run("xbitool", {"info", c.input});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// The program neither blocks on a pipe nor reads a device or a file beyond its offsets for
// ever: such an image is not found (220), at once.
TEST_F(BadInputs, TheProgramTakesNoImageThatIsNoPlainFile) {
    ASSERT_EQ(mkfifo((Dir() / "pipe.xbi").c_str(), 0600), 0);
    // The link gives the endless device a name ending in .xbi in the working directory; a check of
    // the link itself, not of what it points to, would miss the device.
    fs::create_symlink("/dev/zero", Dir() / "zero.xbi");
    fs::create_directory(Dir() / "dir.xbi");
    MakeSparse(Dir() / "big.xbi");
    WriteFile(Dir() / "TAVO.INI", "COM = 1\nLANGUAGE = ENGLISH\n");
    for (const char* image : {"pipe.xbi", "zero.xbi", "dir.xbi", "big.xbi"}) {
        SCOPED_TRACE(image);
        const RunResult r = Run("tavo", {image, "/i"});
        EXPECT_EQ(r.status, 220) << r.out;
        EXPECT_NE(r.out.find(std::string("sorry, could not find  ") + image), std::string::npos) << r.out;
    }
}

TEST_F(BadInputs, AnOutputNeverOverwritesAnInput) {
    // Kept before the first case, because the pack case names S.XBI as input and output and the
    // bytes must be the same afterwards.
    const std::string image = tavo_test::ReadFile(Dir() / "S.XBI");
    const struct { std::vector<std::string> args; const char* says; } cases[] = {
        {{"build", "image.desc", "image.desc"}, "image.desc: the output would overwrite the description"},
        {{"build", "image.desc", "./msw.bin"}, "./msw.bin: the output would overwrite the payload"},
        {{"records", "msw.bin", "0x1000", "msw.bin"}, "msw.bin: the output would overwrite the payload"},
        {{"pack", "S.XBI", "S.XBI", "S.XBI"}, "S.XBI: the output would overwrite S.XBI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const RunResult r = Run("xbitool", c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The status and message alone would not show a file that was truncated first and refused
    // afterwards; comparing the contents does.
    EXPECT_EQ(tavo_test::ReadFile(Dir() / "image.desc"), kDesc);
    EXPECT_EQ(tavo_test::ReadFile(Dir() / "msw.bin"), std::string(64, 'x'));
    EXPECT_EQ(tavo_test::ReadFile(Dir() / "S.XBI"), image);
}

TEST_F(BadInputs, AFullDiskIsAFailedListing) {
    // The length is given because the bytes contain zeros: without it the string would end after
    // the third byte.
    WriteFile(Dir() / "t.trc", std::string("\x01\x01\x02\x00\xdc\x00", 6));
    // Writes to /dev/full fail with "no space left". With buffered output the error may appear
    // only at the final flush, so a program that ignores the result of that flush would end 0
    // here.
    EXPECT_EQ(Shell("xbitool info S.XBI > /dev/full 2>err.txt"), 1);
    EXPECT_NE(tavo_test::ReadFile(Dir() / "err.txt").find("xbitool: cannot write the standard output"), std::string::npos);
    EXPECT_EQ(Shell("tracedump t.trc > /dev/full 2>err.txt"), 1);
    EXPECT_NE(tavo_test::ReadFile(Dir() / "err.txt").find("tracedump: cannot write the standard output"),
              std::string::npos);
    // And the same listings succeed where they can be written.
    EXPECT_EQ(Shell("xbitool info S.XBI > /dev/null"), 0);
    EXPECT_EQ(Shell("tracedump t.trc > /dev/null"), 0);
}

TEST_F(BadInputs, AConfigurationThatIsNoFileIsReportedUnreadable) {
    // An absolute path, since tavo runs in the station directory below while the image stays in
    // the fixture's. Each round has its own station, so the TAVO.INI of one kind is not in the way
    // of the next.
    const std::string image = (Dir() / "S.XBI").string();
    for (const std::string kind : {"directory", "pipe", "device", "over 4 GiB"}) {
        SCOPED_TRACE(kind);
        Scratch station;
        const fs::path ini = station.Dir() / "TAVO.INI";
        if (kind == "directory")
            fs::create_directory(ini);
        else if (kind == "pipe")
            ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
        else if (kind == "device")
            fs::create_symlink("/dev/zero", ini);
        else
            MakeSparse(ini);
        const RunResult r = RunProgram(BinDir() / "tavo", {image, "/i"}, station.Dir(), {{"NO_COLOR", "1"}}, 10000);
        EXPECT_EQ(r.status, 205) << r.out;
        EXPECT_NE(r.out.find("Konfigurationsdatei konnte nicht fehlerfrei gelesen werden!"), std::string::npos)
            << r.out;
    }
}

// tracedump decodes what has come so far: a record written into a pipe is printed while the
// writer still holds the pipe open.
TEST(TracedumpStream, DecodesAPipeAsItFills) {
    // In each pair, index 0 is the reading end and 1 the writing end. RunProgram does not serve
    // here, as the test must read output while it still holds the input open.
    int toDump[2], fromDump[2];
    ASSERT_EQ(pipe(toDump), 0);
    ASSERT_EQ(pipe(fromDump), 0);
    const std::string program = (BinDir() / "tracedump").string();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toDump[0], 0);
        dup2(fromDump[1], 1);
        // If the child kept this writing end of its own input, it would never see the end of the
        // input, and the waitpid below would hang.
        close(toDump[1]);
        close(fromDump[0]);
        execl(program.c_str(), program.c_str(), "-", nullptr);
        // Reached only when execl fails; the 127 then fails the final status check, and _exit
        // leaves the test program's own exit handlers unrun in the child.
        _exit(127);
    }
    close(toDump[0]);
    // With the parent's copy closed, read returns 0 once tracedump is gone, so the loop below ends
    // even if no newline comes.
    close(fromDump[1]);
    // The exit-code record (0101, " %d ") with 220.
    const char record[] = {0x01, 0x01, 0x02, 0x00, static_cast<char>(0xdc), 0x00};
    ASSERT_EQ(write(toDump[1], record, sizeof record), static_cast<ssize_t>(sizeof record));
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(fromDump[0], &c, 1) == 1) line += c;
    // toDump[1] is still open here, so the line cannot have been held back until the end of the
    // input.
    EXPECT_EQ(line, "0101 [01] program ends with exit code: 220\n");
    // Must come before waitpid: this close is the end of input on which tracedump finishes.
    close(toDump[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fromDump[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// An endless input is read in bounded memory.
TEST(TracedumpStream, ReadsAnEndlessInputInBoundedMemory) {
    const std::string program = (BinDir() / "tracedump").string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(program.c_str(), program.c_str(), "/dev/zero", nullptr);
        _exit(127);
    }
    usleep(1500000);
    // Read while the process still lives, since the memory lines vanish from its status once it
    // has exited. If execl failed, rssKb therefore stays -1 and the check for more than 0 catches
    // it.
    std::ifstream statusFile("/proc/" + std::to_string(pid) + "/status");
    long rssKb = -1;
    for (std::string l; std::getline(statusFile, l);)
        if (l.rfind("VmRSS:", 0) == 0) rssKb = std::stol(l.substr(6));
    // The input has no end, so the process must be killed. This comes before the assertions, so
    // that a failing one leaves no process running.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_GT(rssKb, 0);
    // The limit is 262144 kB, or 256 MiB; a reader that kept all its input would grow with every
    // block read.
    EXPECT_LT(rssKb, 256 * 1024) << "kB resident after 1.5 s of /dev/zero";
}

} // namespace
