// The command line paths that do not end the run: what each option sets in either mode,
// the image name and the arguments that are reported and ignored.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "fd_capture.h"
#include "scratch.h"
#include "console/messages.h"
#include "options/options.h"
#include "progstate/progstate.h"
#include "vpc/vpc.h"

namespace {

struct OptionCase {
    const char* name;
    uint16_t fileMode;
    std::vector<std::string> args; // after the program path
    uint16_t showInfo, checkPhone, imageNameGiven, noPatch;
    std::string imageName; // when given
    std::string printed;
    std::string warned = ""; // standard error
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class Options : public ::testing::TestWithParam<OptionCase> {
protected:
    void SetUp() override {
        ResetProgramState();
        MsgSetLanguage(1);
    }
    void TearDown() override { MsgSetDefaultLanguage(); }
};

TEST_P(Options, SetTheRecord) {
    const OptionCase& c = GetParam();
    std::vector<std::string> store{"/opt/tools/TAVO.EXE"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);

    SetFileMode(c.fileMode);
    CmdLineOptions o;
    std::memset(&o, 0x5A, sizeof o);
    std::snprintf(o.ImageName, sizeof o.ImageName, "untouched");
    testsupport::FdCapture out(1), err(2);
    EXPECT_EQ(static_cast<int>(store.size()), ParseOptions(&o, static_cast<int>(store.size()), argv.data()));
    EXPECT_EQ(c.printed, out.Stop());
    EXPECT_EQ(c.warned, err.Stop());
    EXPECT_EQ(c.showInfo, o.ShowInfo);
    EXPECT_EQ(c.checkPhone, o.CheckPhone);
    EXPECT_EQ(c.imageNameGiven, o.ImageNameGiven);
    EXPECT_EQ(c.noPatch, o.NoPatch);
    EXPECT_EQ(c.imageNameGiven ? c.imageName : std::string("untouched"), std::string(o.ImageName));
    EXPECT_EQ("TAVO", std::string(ProgramBaseName()));
}

const OptionCase kOptions[] = {
    {"ImageOnly", 1, {"IMAGE"}, 0, 1, 1, 0, "IMAGE", ""},
    {"InfoWithImage", 1, {"/i", "IMAGE"}, 1, 1, 1, 0, "IMAGE", ""},
    {"InfoWordOfTheLetter", 1, {"-INFO"}, 1, 1, 0, 0, "", ""},
    {"NoCheckSlash", 1, {"/nocheck", "X"}, 0, 0, 1, 0, "X", ""},
    {"NoCheckDashMixedCase", 1, {"-NoCheck", "X"}, 0, 0, 1, 0, "X", ""},
    {"NoCheckWithSuffixIgnored", 1, {"/NOCHECKS", "X"}, 0, 1, 1, 0, "X", "",
     "tavo: /NOCHECKS is not an option and is ignored (options of this letter: /nocheck, /nopatch)\n"},
    {"MisspeltNoCheckNamed", 1, {"X", "-nochek"}, 0, 1, 1, 0, "X", "",
     "tavo: -nochek is not an option and is ignored (options of this letter: /nocheck, /nopatch)\n"},
    {"NoPatch", 1, {"/nopatch", "X"}, 0, 1, 1, 1, "X", ""},
    {"OtherNWordIgnored", 1, {"/never", "X"}, 0, 1, 1, 0, "X", "",
     "tavo: /never is not an option and is ignored (options of this letter: /nocheck, /nopatch)\n"},
    {"OtherSWordIgnored", 1, {"/SYNTAXE", "X"}, 0, 1, 1, 0, "X", "",
     "tavo: /SYNTAXE is not an option and is ignored (options of this letter: /syntax)\n"},
    {"AbsolutePathIsTheImage", 1, {"/media/usb/S25.XBI", "/nocheck"}, 0, 0, 1, 0, "/media/usb/S25.XBI", ""},
    {"SlashAtTheEndMakesAPath", 1, {"/i/"}, 0, 1, 1, 0, "/i/", ""},
    {"DashWithSlashStaysAnOption", 1, {"-i/x", "X"}, 1, 1, 1, 0, "X", ""},
    {"DoubleDashEndsTheOptions", 1, {"/nopatch", "--", "/h", "--"}, 0, 1, 1, 1, "/h",
     "ignoring unknown option --\n"},
    {"SecondNameReported", 1, {"IMAGE1", "IMAGE2"}, 0, 1, 1, 0, "IMAGE1",
     "ignoring unknown option IMAGE2\n"},
    {"ZWithoutEmvIsIgnored", 1, {"-z", "200", "IMAGE"}, 0, 1, 1, 0, "200",
     "ignoring unknown option IMAGE\n"},
    {"PercentInNameIsNoFormat", 1, {"A", "%s%n"}, 0, 1, 1, 0, "A", "ignoring unknown option %s%n\n"},
    {"PackagedNoArguments", 0, {}, 0, 1, 0, 0, "", ""},
    {"PackagedInfo", 0, {"/i"}, 1, 1, 0, 0, "", ""},
    {"PackagedNoCheckHasNoEffect", 0, {"/NOCHECK"}, 0, 1, 0, 0, "", ""},
    {"PackagedNoPatchHasNoEffect", 0, {"/NOPATCH"}, 0, 1, 0, 0, "", ""},
    {"PackagedNameReported", 0, {"IMAGE"}, 0, 1, 0, 0, "", "ignoring unknown option IMAGE\n"},
};

INSTANTIATE_TEST_SUITE_P(CommandLines, Options, ::testing::ValuesIn(kOptions),
                         [](const auto& p) { return std::string(p.param.name); });

// The record holds 255 characters of the name; a longer name cut there could be that of
// another file, which must not be taken for it.
TEST(ImageName, LongerThanTheRecordIsNotFound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vpc::ResetForTests(); // the termination's pauses need a running machine
    ResetProgramState();
    MsgSetLanguage(1);
    testsupport::ScratchDir dir;
    // Relative, since a name that begins with a slash is an option.
    const std::string cut = std::string(kImageNameSize - 4, 'a') + ".BIN";
    dir.Write(cut, std::string("image"));
    std::string named = cut + "XX", program = "TAVO";
    char* argv[] = {program.data(), named.data(), nullptr};
    SetFileMode(1);
    CmdLineOptions o{};
    ParseOptions(&o, 2, argv);
    ASSERT_EQ(1, o.ImageNameGiven);
    EXPECT_EXIT((dup2(2, 1), (void)chdir(dir.Path().c_str()), ResolveImageName(o.ImageName)),
                ::testing::ExitedWithCode(220), "could not find  " + named);
    MsgSetDefaultLanguage();
}

TEST(FileMode, SetReturnsAndKeepsTheFlag) {
    ResetProgramState();
    EXPECT_EQ(1, SetFileMode(1));
    EXPECT_EQ(1, GetFileMode());
    EXPECT_EQ(0, SetFileMode(0));
    EXPECT_EQ(0, GetFileMode());
}

} // namespace
