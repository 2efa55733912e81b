// Files with DOS names, text mode, and the path helpers.
#include "helpers.h"
#include "machine_fixture.h"
#include "scratch.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Checks the file layer against real files: DOS-style names, text and binary mode, flushing when
// the process ends, and the splitting and joining of paths. The FilesTest cases work in a scratch
// directory that is made the current one, and compare what the vpc calls did with what plain file
// access finds on disk. The exit and signal cases need a process that really dies, so they run in
// a child and the parent reads the file left behind. The path cases touch no file.
class FilesTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        // Relative names in the cases depend on this, and so do the Put calls below: they come
        // after the directory change.
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        fs::create_directory("Sub");
        Put("TAVO.INI", "[x]\n");
        Put("Sub/Image.XBI", "12345");
    }
    void TearDown() override {
        // A case that stops at an ASSERT leaves its files open; they are closed here before the
        // next case starts.
        vpc::CloseAllFiles();
        // The fixture's members are destroyed after TearDown, so the process has left the scratch
        // directory by the time scratch_ goes.
        EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
    }
    static void Put(const std::string& name, const std::string& bytes) { testsupport::WriteFile(name, bytes); }
    static std::string Get(const std::string& name) { return testsupport::ReadFile(name); }
    static std::string ReadAll(vpc::File* f) {
        std::string out;
        // The character stays an int until it has been compared, otherwise byte 0xFF could not be
        // told from EOF.
        for (int c; (c = vpc::FGetc(f)) != EOF;) out += static_cast<char>(c);
        return out;
    }
    testsupport::ScratchDir scratch_{"vpc-files"};
    // dir_ is initialised from scratch_ and must stay declared after it.
    std::string dir_ = scratch_.Path(), oldCwd_;
};

TEST_F(FilesTest, NamesResolveInAnyCaseAndWithBackslashes) {
    for (const char* name : {"TAVO.INI", "Tavo.ini", "tavo.ini", ".\\tavo.INI", "sub\\image.xbi",
                             "SUB/IMAGE.XBI", ".\\Sub\\IMAGE.xbi"}) {
        vpc::File* f = vpc::FOpen(name, "rb");
        EXPECT_NE(f, nullptr) << name;
        vpc::FClose(f);
    }
    std::string absolute = dir_ + "\\SUB\\image.xbi";
    uint32_t size = 0;
    EXPECT_TRUE(vpc::FileSize(absolute.c_str(), size));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(vpc::Access("tavo.ini", 4), 0);
    // Among the misses are a name one letter short, a directory that does not exist and a file
    // used as if it were a directory.
    for (const char* missing : {"TAVO.IN", "nosub\\image.xbi", "tavo.ini\\x", ""}) {
        EXPECT_EQ(vpc::FOpen(missing, "rb"), nullptr) << missing;
        EXPECT_FALSE(vpc::FileSize(missing, size)) << missing;
        EXPECT_EQ(vpc::Access(missing, 0), -1) << missing;
    }
}

TEST_F(FilesTest, WritingCreatesInAnExistingDirectoryOfAnyCaseAndExclusiveRefusesAnyCase) {
    // The directory is found as "Sub", but a new file takes its name exactly as given, which is
    // why Get below asks for "Sub/TRACE00.TRC".
    vpc::File* f = vpc::FOpen("SUB\\TRACE00.TRC", "wbx");
    ASSERT_NE(f, nullptr);
    const char data[] = {'a', '\n', 'b'};
    EXPECT_EQ(vpc::FWrite(data, 1, sizeof data, f), sizeof data);
    EXPECT_EQ(vpc::FClose(f), 0);
    EXPECT_EQ(Get("Sub/TRACE00.TRC"), std::string("a\nb")) << "binary: no CR added";
    EXPECT_EQ(vpc::FOpen("sub\\trace00.trc", "wbx"), nullptr) << "exists in another case";
    EXPECT_EQ(vpc::FOpen("Sub/TRACE00.TRC", "wbx"), nullptr) << "exists as written";
    f = vpc::FOpen("sub\\trace00.trc", "wb"); // overwrites the one file, makes no second
    ASSERT_NE(f, nullptr);
    vpc::FClose(f);
    EXPECT_EQ(Get("Sub/TRACE00.TRC"), "");
    // Image.XBI and the trace file make two entries; a third would mean that the other spelling
    // had created a file of its own.
    EXPECT_EQ(std::distance(fs::directory_iterator("Sub"), fs::directory_iterator{}), 2);
}

TEST_F(FilesTest, TextModeDropsCrBeforeLfAndEndsAtCtrlZ) {
    // The length 12 cuts the text after "af", two bytes beyond the Ctrl-Z. The literal is in two
    // pieces because the hex escape would otherwise take the letters "af" as further digits.
    Put("text.txt", std::string("a\r\nb\rc\r\r\n\x1A" "after", 12));
    vpc::File* f = vpc::FOpen("TEXT.TXT", "r");
    ASSERT_NE(f, nullptr);
    // One CR goes for each LF and only the one directly before it: CR CR LF becomes CR LF, and the
    // lone CR between b and c stays.
    EXPECT_EQ(ReadAll(f), "a\nb\rc\r\n");
    EXPECT_EQ(vpc::FGetc(f), EOF) << "stays at the end";
    // Seeking back must also undo the end reached at Ctrl-Z, so the block read can be held against
    // the same seven characters that FGetc gave.
    ASSERT_EQ(vpc::FSeek(f, 0, SEEK_SET), 0);
    char buffer[32] = {};
    EXPECT_EQ(vpc::FRead(buffer, 1, sizeof buffer, f), 7u);
    EXPECT_STREQ(buffer, "a\nb\rc\r\n");
    vpc::FClose(f);

    f = vpc::FOpen("text.txt", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), std::string("a\r\nb\rc\r\r\n\x1A" "after", 12)) << "binary sees every byte";
    vpc::FClose(f);
}

TEST_F(FilesTest, CloseAllFilesFlushesAndClosesWhatIsOpen) {
    vpc::File* a = vpc::FOpen("a.bin", "wb");
    vpc::File* b = vpc::FOpen("tavo.ini", "r");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // There is no FClose for this handle, so the three bytes reach the disk through CloseAllFiles.
    vpc::FWrite("xyz", 1, 3, a);
    vpc::CloseAllFiles();
    EXPECT_EQ(Get("a.bin"), "xyz");
    EXPECT_EQ(vpc::FClose(a), EOF) << "already closed";
}

// The child of a "threadsafe" death test runs the test body afresh: it finds the parent's
// file by the parent's process id. The id keeps builds that test at once apart.
std::string ExitTestFile(const char* stem, pid_t owner) {
    return testing::TempDir() + stem + std::to_string(owner) + ".bin";
}

// The child writes four bytes and leaves through vpc::Exit without closing the file. 1112 is 4 *
// 256 + 88, so the parent sees exit status 88.
TEST(ExitTest, ExitClosesFilesAndKeepsTheLowByteOfTheCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string name = ExitTestFile("vpc_exit_test.", getpid());
    // The child runs this line too, but with its own process id in the name, so it does not remove
    // the file the parent will read.
    std::remove(name.c_str());
    EXPECT_EXIT(
        {
            for (const char* port : {"TAVO_COM1", "TAVO_COM2", "TAVO_COM3", "TAVO_COM4"}) setenv(port, "none", 1);
            vpc::ResetForTests();
            vpc::File* f = vpc::FOpen(ExitTestFile("vpc_exit_test.", getppid()).c_str(), "wb");
            vpc::FWrite("kept", 1, 4, f);
            vpc::Exit(1112);
        },
        ::testing::ExitedWithCode(1112 & 0xFF), "");
    std::ifstream in(name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
    std::remove(name.c_str());
}

// Every signal that ends the process: what was written is on disk, and the main line, reading
// a file all the while, never finds it closed under it (the death would be another then).
class EndingSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignalTest, RestoresFlushesAndThenKills) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int signal = GetParam();
    std::string name = ExitTestFile("vpc_signal_test.", getpid());
    std::string input = ExitTestFile("vpc_signal_input.", getpid());
    std::remove(name.c_str());
    // 65536 bytes are 16 full reads of the child's 4096-byte buffer; then it rewinds, so the
    // reading goes on until the signal ends the process.
    std::ofstream(input, std::ios::binary) << std::string(1 << 16, 'r');
    EXPECT_EXIT(
        {
            for (const char* port : {"TAVO_COM1", "TAVO_COM2", "TAVO_COM3", "TAVO_COM4"}) setenv(port, "none", 1);
            std::signal(signal, SIG_DFL); // not ignored as one run under nohup would inherit it
            vpc::ResetForTests();
            vpc::File* f = vpc::FOpen(ExitTestFile("vpc_signal_test.", getppid()).c_str(), "wb");
            vpc::File* in = vpc::FOpen(ExitTestFile("vpc_signal_input.", getppid()).c_str(), "rb");
            if (f == nullptr || in == nullptr) std::_Exit(2);
            vpc::FWrite("flushed", 1, 7, f);
            std::raise(signal);
            char buffer[4096];
            for (;;) {
                // A read of 0 is normal at the end of the input, but the rewind must then work. If
                // it fails, exit status 3 makes the death differ from the expected kill by signal.
                if (vpc::FRead(buffer, 1, sizeof buffer, in) == 0 && vpc::FSeek(in, 0, SEEK_SET) != 0) std::_Exit(3);
            }
        },
        ::testing::KilledBySignal(signal), "");
    std::ifstream in(name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "flushed");
    std::remove(name.c_str());
    std::remove(input.c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest,
                         ::testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ,
                                           SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN + 5),
                         [](const ::testing::TestParamInfo<int>& p) {
                             // sigabbrev_np knows no real-time signals and returns null for them,
                             // which std::string cannot take. The others give names such as
                             // "TERM".
                             return p.param >= SIGRTMIN ? std::string("RT") : std::string(sigabbrev_np(p.param));
                         });

struct SplitCase {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.path; }

class SplitPathTest : public ::testing::TestWithParam<SplitCase> {};

// The drive part stays empty even for "C:\...": the letter belongs to the directory. That and the
// separators kept in dir let MakePath return the path unchanged.
TEST_P(SplitPathTest, SplitsLikeTheRunTimeLibraryAndMakesTheSamePathAgain) {
    const SplitCase& c = GetParam();
    char drive[vpc::kMaxDrive], dir[vpc::kMaxDir], name[vpc::kMaxFname], ext[vpc::kMaxExt];
    vpc::SplitPath(c.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, "");
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(ext, c.ext);
    char made[vpc::kMaxPath];
    vpc::MakePath(made, drive, dir, name, ext);
    EXPECT_STREQ(made, c.path);
}

// The last separator of either kind ends the directory, and the last dot after it starts the
// extension: "name.tar.gz" gives "name.tar" and ".gz", while the dot in "a.b/noext" counts for
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitPathTest,
    ::testing::Values(SplitCase{"/opt/tavo/bin/tavo", "/opt/tavo/bin/", "tavo", ""},
                      SplitCase{"C:\\TAVO\\TAVO.EXE", "C:\\TAVO\\", "TAVO", ".EXE"},
                      SplitCase{"dir/sub\\name.tar.gz", "dir/sub\\", "name.tar", ".gz"},
                      SplitCase{"TAVO.INI", "", "TAVO", ".INI"},
                      SplitCase{"a.b/noext", "a.b/", "noext", ""},
                      SplitCase{"/", "/", "", ""}),
    [](const auto& p) { return std::to_string(p.index); });

// The added separator follows the style of the directory, a slash for "/opt/tech" and a backslash
// for "C:\TAVO". An extension that has its dot gets no second one, and null parts are left out.
TEST(MakePathTest, AddsTheMissingSeparatorAndDot) {
    char made[vpc::kMaxPath];
    vpc::MakePath(made, "", "/opt/tech", "TAVO", "INI");
    EXPECT_STREQ(made, "/opt/tech/TAVO.INI");
    vpc::MakePath(made, nullptr, "C:\\TAVO", "trace00", ".trc");
    EXPECT_STREQ(made, "C:\\TAVO\\trace00.trc");
    vpc::MakePath(made, "", nullptr, "x", nullptr);
    EXPECT_STREQ(made, "x");
}

} // namespace
