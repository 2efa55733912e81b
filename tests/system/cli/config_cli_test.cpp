// The program as a user meets it: run from a scratch directory with its own TAVO.INI (or
// none), no device behind any COM port, and the exit code and texts checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "catalogue_text.h"
#include "fd_capture.h"
#include "console/messages.h"
#include "report/exitcodes.h"
#include "run_tavo.h"
#include "tavoini/settings.h"
#include "xbiwriter.h"

namespace {

using namespace tavo_test;
using testsupport::MsgFilledIn;

constexpr int kGerman = 0, kEnglish = 1;

std::string Help(int language, bool fileMode, bool longHelp) {
    const uint16_t first = fileMode ? 182 : 167;
    std::string s = MsgFilledIn(language, first, "tavo");
    for (uint16_t n = first + 1; n <= first + 2; ++n) s += MsgFilledIn(language, n);
    if (!longHelp) return s + MsgFilledIn(language, first + 3);
    for (uint16_t n = first + 4; n <= (fileMode ? 198 : 181); ++n) s += MsgFilledIn(language, n);
    return s;
}

std::string SyntaxPage() {
    testsupport::FdCapture out(1);
    IniPrintSyntax();
    return out.Stop();
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const std::string kInfoLines =
    "Boot-Strap-Loader: Version  19.11.98\n"
    "Update-SW        : Version  1.33 : 16.06.99 V1...3 Orlen\n"
    "Update-SW        : Version  1.33 : 16.06.99 V1...3 Vessa\n"
    "Update-SW        : Version  1.35 : 14.03.00 V4 Vessa\n"
    "Update-SW        : Version  1.09 : 08.06.00 E-Tarn Vessa\n"
    "Update-SW        : Version  1.11 : 03.08.00 E-Tarn-Plus Vessa\n"
    "VCB-Lib          : Version  VCB2000  1.41  31.07.00\n";
const std::string kImageInfoLines =
    "Mobile-SW        : Version: 12.03.01\n"
    "                    Mobile: S99\n"
    "                       SVN: 07\n"
    "                        LG: 42\n";

// A small valid image of the oldest chip generation; `extra` adds description lines.
xbiw::Bytes SmallImage(const std::string& headerVersion = "100", const std::string& extra = "") {
    xbiw::Description d;
    std::string error;
    const bool ok = xbiw::ParseDescription("HeaderVersion = " + headerVersion +
                                               "\nRequiredToolVersion = 150\n"
                                               "SwDate = 12.03.01\nSwTime = 10:20:30\nMobileName = S99\n"
                                               "Lg = 42\nSvn = 7\nChipType = 0\nAsicType = 1\n"
                                               "WriteEnable = 0\nLocater = 0x00000000 0x0007FFFF\n" +
                                               extra,
                                           "", d, error);
    EXPECT_TRUE(ok) << error;
    return d.header;
}

class TavoCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Dir().empty());
        program_ = BinDir() / "tavo";
        ASSERT_TRUE(fs::exists(program_)) << program_;
        // The program also reads TAVO.INI from its own directory.
        ASSERT_FALSE(fs::exists(BinDir() / "TAVO.INI")) << "the build's bin/ must hold no TAVO.INI";
        work_ = scratch_.Dir() / "work";
        fs::create_directories(work_);
    }

    void Ini(const std::string& text) { WriteFile(work_ / "TAVO.INI", text); }
    RunResult Tavo(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
        return RunProgram(program_, args, work_, std::move(env));
    }
    void WriteImage(const std::string& name, const xbiw::Bytes& image = SmallImage()) {
        ASSERT_TRUE(xbiw::WriteWholeFile((work_ / name).string(), image));
    }
    // A copy of the program with the image appended: packaged mode.
    fs::path PackagedProgram(const xbiw::Bytes& image = SmallImage()) {
        xbiw::Bytes program;
        EXPECT_TRUE(xbiw::ReadWholeFile(program_.string(), program));
        const fs::path packed = scratch_.Dir() / "packed" / "tavo";
        fs::create_directories(packed.parent_path());
        EXPECT_TRUE(xbiw::WriteWholeFile(packed.string(), xbiw::AppendImage(program, image), true));
        return packed;
    }

    Scratch scratch_;
    fs::path program_, work_;
};

const std::string kMissingIni = "\nAchtung !!! attention !!!\n"
                                "\"TAVO.INI\" nicht gefunden. Bitte Install-Programm \"TAVOINST.EXE\" aufrufen. \n"
                                "Could not find \"TAVO.INI\". Please run installer \"TAVOINST.EXE\".\n"
                                "Achtung !!! attention !!!\n";

TEST_F(TavoCli, NoIniAnywhereWarnsInBothLanguages) {
    const fs::path home = scratch_.Dir() / "home";
    RunResult r = Tavo({"/h"}, {{"HOME", home.string()}});
    EXPECT_EQ(206, r.status);
    EXPECT_TRUE(EndsWith(r.out, kMissingIni)) << r.out;
    // Standard error says where the example is and where to copy it.
    const std::string config = (home / ".config/tavo").string();
    EXPECT_NE(std::string::npos, r.err.find(" in " + config + " or in /etc/tavo; the example is ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(": mkdir -p " + config + " && cp ")) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;

    // The user's settings directory is searched after the program's, then the machine's.
    WriteFile(home / ".config/tavo/TAVO.INI", "LANGUAGE = ENGLISH\n");
    r = Tavo({"/h"}, {{"HOME", home.string()}});
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Ini-FILE: " + config + "/TAVO.INI\n")) << r.out;
    const fs::path xdg = scratch_.Dir() / "xdg";
    WriteFile(xdg / "tavo/TAVO.INI", "COM = 9\nTRACEPORT = 3\nLANGUAGE = ENGLISH\n"); // exit 207
    r = Tavo({"/h"}, {{"HOME", home.string()}, {"XDG_CONFIG_HOME", xdg.string()}});
    EXPECT_EQ(207, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Ini-FILE: " + (xdg / "tavo").string() + "/TAVO.INI\n")) << r.out;
}

TEST_F(TavoCli, BannerComesFirst) {
    RunResult r = Tavo({"/h"});
    EXPECT_EQ(0u, r.out.find("HALDRIK AG  TAVO  ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(" V1.91  ")) << r.out;
}

TEST_F(TavoCli, SyntaxErrorNamesTheLineAndEnds205) {
    Ini("COM = 2\n\nLANGUAGE = YES\n");
    RunResult r = Tavo({"/h"});
    EXPECT_EQ(205, r.status);
    EXPECT_EQ("Zeile 3: Syntax error\n", r.err);
    EXPECT_TRUE(EndsWith(r.out, "Ini-FILE: .\\TAVO.INI\n" + MsgFilledIn(kGerman, 63))) << r.out;
}

TEST_F(TavoCli, LowerCaseKeyIsEightUnknownCharactersThenSyntaxError) {
    Ini("language = ENGLISH\n");
    RunResult r = Tavo({"/h"});
    EXPECT_EQ(205, r.status);
    std::string want;
    for (int i = 0; i < 8; ++i) want += "Zeile 1: Unbekanntes Zeichen\n";
    EXPECT_EQ(want + "Zeile 1: Syntax error\n", r.err);
}

TEST_F(TavoCli, HundredBlankLinesEndWithCodeOne) {
    Ini(std::string(100, '\n') + "COM = 2\n");
    RunResult r = Tavo({"/h"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("yylex: Token buffer overflow\n", r.err);
}

// The clamped port numbers show in the refusal of the port combination.
TEST_F(TavoCli, OutOfRangePortsTakeTheirDefaults) {
    struct {
        const char* ini;
        int com, trace;
    } cases[] = {
        {"COM = 9\nTRACEPORT = 3\nLANGUAGE = ENGLISH\n", 1, 3},
        {"COM = 4\nTRACEPORT = 77\nTRACEMODUS = SERIAL\nLANGUAGE = ENGLISH\n", 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        Ini(c.ini);
        RunResult r = Tavo({"/h"});
        EXPECT_EQ(207, r.status);
        EXPECT_TRUE(EndsWith(r.out, MsgFilledIn(kEnglish, 1, c.com, c.trace))) << r.out;
    }
}

TEST_F(TavoCli, SearchOrderCurrentThenVcbiniThenProgramDirectory) {
    const std::string refuse = "COM = 9\nTRACEPORT = 3\nLANGUAGE = ENGLISH\n"; // exit 207
    const std::string broken = "COM = ,\n";                                   // exit 205
    const fs::path vcb = scratch_.Dir() / "vcb";
    const fs::path progDir = scratch_.Dir() / "prog";
    fs::create_directories(progDir);
    fs::copy_file(program_, progDir / "tavo");
    const fs::path copy = progDir / "tavo";

    // Current directory first, named as built.
    Ini(refuse);
    WriteFile(vcb / "TAVO.INI", broken);
    WriteFile(progDir / "TAVO.INI", broken);
    RunResult r = RunProgram(copy, {"/h"}, work_, {{"VCBINI", vcb.string()}});
    EXPECT_EQ(207, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Ini-FILE: .\\TAVO.INI\n")) << r.out;

    // Then the VCBINI directory.
    fs::remove(work_ / "TAVO.INI");
    WriteFile(vcb / "TAVO.INI", refuse);
    r = RunProgram(copy, {"/h"}, work_, {{"VCBINI", vcb.string()}});
    EXPECT_EQ(207, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Ini-FILE: " + vcb.string() + "\\TAVO.INI\n")) << r.out;

    // Then the program's own directory.
    WriteFile(progDir / "TAVO.INI", refuse);
    r = RunProgram(copy, {"/h"}, work_);
    EXPECT_EQ(207, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Ini-FILE: " + progDir.string() + "/TAVO.INI\n")) << r.out;

    // Started through a link, the program's directory is still the one the executable is in.
    const fs::path linkDir = scratch_.Dir() / "link";
    fs::create_directories(linkDir);
    fs::create_symlink(copy, linkDir / "tavo");
    WriteFile(linkDir / "TAVO.INI", broken);
    r = RunProgram(linkDir / "tavo", {"/h"}, work_);
    EXPECT_EQ(207, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Ini-FILE: " + progDir.string() + "/TAVO.INI\n")) << r.out;
}

TEST_F(TavoCli, ModusNoticeEndsTheFile) {
    Ini("COM = 2\nMODUS = 1\nLANGUAGE = ENGLISH\n");
    RunResult r = Tavo({"/h"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.out.find("Please Erase Line MODUS in TAVO.INI, is no longer needed/supported.\n"));
    EXPECT_TRUE(EndsWith(r.out, Help(kGerman, true, true))) << "LANGUAGE after MODUS must not count";
}

// Help and usage pages of file mode, by language.
TEST_F(TavoCli, HelpPagesOfFileMode) {
    struct {
        std::vector<std::string> args;
        bool longHelp, syntax;
    } cases[] = {
        {{}, false, false},          {{"/h"}, true, false},       {{"-?"}, true, false},
        {{"/Hello"}, true, false},   {{"/x"}, false, false},      {{"/"}, false, false},
        {{"/SYNTAX"}, true, true},   {{"-syntax"}, true, true},
        {{"/nocheck"}, false, false}, // no image and no /i: nothing to do
        {{"IMAGE", "/h"}, true, false},
    };
    for (int language : {kGerman, kEnglish}) {
        Ini(language == kEnglish ? "LANGUAGE = ENGLISH\n" : "\n");
        for (const auto& c : cases) {
            std::string shown;
            for (const auto& a : c.args) shown += a + " ";
            SCOPED_TRACE(shown + (language == kEnglish ? "(English)" : "(German)"));
            RunResult r = Tavo(c.args);
            EXPECT_EQ(1, r.status);
            std::string want = Help(language, true, c.longHelp) + (c.syntax ? SyntaxPage() : "");
            EXPECT_TRUE(EndsWith(r.out, want)) << r.out;
        }
    }
}

// Asked for its usage or version the program answers at once, TAVO.INI or not, and nothing
// else: no banner, no search for the settings.
TEST_F(TavoCli, HelpAndVersionBeforeAnything) {
    struct {
        std::vector<std::string> args;
        std::string firstLine;
    } cases[] = {
        {{"--version"}, "tavo " TAVO_VERSION "\n"},
        {{"-V"}, "tavo " TAVO_VERSION "\n"},
        {{"IMAGE", "--version"}, "tavo " TAVO_VERSION "\n"},
        {{"--help"}, "usage: tavo IMAGE[.XBI]"},
    };
    for (bool withIni : {false, true}) {
        if (withIni) Ini("LANGUAGE = ENGLISH\n");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args.back() + (withIni ? " with TAVO.INI" : " without TAVO.INI"));
            RunResult r = Tavo(c.args);
            EXPECT_EQ(0, r.status) << r.out << r.err;
            EXPECT_EQ(0u, r.out.find(c.firstLine)) << r.out;
            EXPECT_EQ(std::string::npos, r.out.find("HALDRIK")) << r.out;
            EXPECT_EQ("", r.err);
        }
    }
    // After "--" it is an image name like any other.
    Ini("LANGUAGE = ENGLISH\n");
    RunResult r = Tavo({"--", "--version"});
    EXPECT_EQ(220, r.status) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "sorry, could not find  --version.XBI \n")) << r.out;
}

TEST_F(TavoCli, ImageNames) {
    Ini("LANGUAGE = ENGLISH\n");
    RunResult r = Tavo({"IMAGE"});
    EXPECT_EQ(220, r.status);
    EXPECT_TRUE(EndsWith(r.out, "sorry, could not find  IMAGE.XBI \n")) << r.out;

    r = Tavo({"IMAGE.BIN"});
    EXPECT_EQ(220, r.status);
    EXPECT_TRUE(EndsWith(r.out, "sorry, could not find  IMAGE.BIN \n")) << r.out;

    r = Tavo({"IMAGE1", "IMAGE2"});
    EXPECT_EQ(220, r.status);
    EXPECT_NE(std::string::npos, r.out.find("ignoring unknown option IMAGE2\n")) << r.out;
    EXPECT_TRUE(EndsWith(r.out, "sorry, could not find  IMAGE1.XBI \n")) << r.out;

    // IMAGE becomes IMAGE.XBI: its header is what the information page shows.
    WriteImage("IMAGE.XBI");
    r = Tavo({"IMAGE", "/i"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(EndsWith(r.out, kInfoLines + kImageInfoLines)) << r.out;

    // An absolute path is a name, not an option, with or without its extension.
    for (const std::string& name : {(work_ / "IMAGE.XBI").string(), (work_ / "IMAGE").string()}) {
        SCOPED_TRACE(name);
        r = Tavo({"/i", name});
        EXPECT_EQ(0, r.status) << r.out << r.err;
        EXPECT_TRUE(EndsWith(r.out, kInfoLines + kImageInfoLines)) << r.out;
    }
    r = Tavo({(work_ / "MISSING").string()});
    EXPECT_EQ(220, r.status);
    EXPECT_TRUE(EndsWith(r.out, "sorry, could not find  " + (work_ / "MISSING.XBI").string() + " \n")) << r.out;
}

TEST_F(TavoCli, InformationPageWithoutImage) {
    Ini("LANGUAGE = ENGLISH\n");
    RunResult r = Tavo({"/i"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(EndsWith(r.out, kInfoLines)) << r.out;
}

TEST_F(TavoCli, PackagedModeHelpsAndInformation) {
    Ini("LANGUAGE = ENGLISH\n");
    const fs::path packed = PackagedProgram();
    RunResult r = RunProgram(packed, {"/h"}, work_);
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(EndsWith(r.out, Help(kEnglish, false, true))) << r.out;
    r = RunProgram(packed, {"/i", "/h"}, work_);
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(EndsWith(r.out, Help(kEnglish, false, false))) << r.out;
    r = RunProgram(packed, {"/SYNTAX"}, work_);
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(EndsWith(r.out, Help(kEnglish, false, true))) << "no syntax page in packaged mode";
    r = RunProgram(packed, {"/i"}, work_);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(EndsWith(r.out, kInfoLines + kImageInfoLines)) << r.out;
}

// Windows NT: file mode may go on when IGNORE_NT says so; packaged mode never does.
TEST_F(TavoCli, WindowsNtByModeAndSetting) {
    WriteImage("IMAGE.XBI");
    const fs::path packed = PackagedProgram();
    const std::map<std::string, std::string> nt = {{"TAVO_HOST", "nt"}};
    const std::string refused = MsgFilledIn(kEnglish, 84);
    const std::string tried = MsgFilledIn(kEnglish, 83);

    Ini("LANGUAGE = ENGLISH\nIGNORE_NT = YES\n");
    RunResult r = Tavo({"IMAGE"}, nt);
    EXPECT_NE(std::string::npos, r.out.find(tried)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find(refused)) << r.out;
    EXPECT_NE(50, r.status);
    r = RunProgram(packed, {}, work_, nt);
    EXPECT_EQ(50, r.status);
    EXPECT_TRUE(EndsWith(r.out, refused)) << r.out;

    Ini("LANGUAGE = ENGLISH\n");
    r = Tavo({"IMAGE"}, nt);
    EXPECT_EQ(50, r.status);
    EXPECT_TRUE(EndsWith(r.out, refused)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find(tried)) << r.out;
    r = RunProgram(packed, {}, work_, nt);
    EXPECT_EQ(50, r.status);
}

// What the run says it will update, and the warning on images too old to name their types.
// Nothing answers on the port, so the technician ends the wake-up with ESC: the program ends
// with the wake-up's exit code instead of waiting there until it is killed.
TEST_F(TavoCli, AnnouncesTheUpdate) {
    const xbiw::Bytes old = SmallImage("50", "SwInfoText = first line\nSwInfoText = second line\n");
    WriteImage("OLD.XBI", old);
    const std::map<std::string, std::string> env = {{"TAVO_COM1", "unplugged"}};
    const std::string announce = "\n" + MsgFilledIn(kEnglish, 13, "OLD.XBI", "12.03.01", "10:20:30") +
                                 MsgFilledIn(kEnglish, 14) + "first line\nsecond line";
    const std::string tooOld = MsgFilledIn(kEnglish, 205);
    const auto run = [&](const fs::path& program, const std::vector<std::string>& args) {
        return RunProgram(program, args, work_, env, 20000, "\x1b");
    };
    const int kEscapeInWakeUp = ExitStatus(302);

    Ini("LANGUAGE = ENGLISH\nCHECK_FILE = NO\n");
    RunResult r = run(program_, {"OLD", "/nocheck"});
    EXPECT_EQ(r.status, kEscapeInWakeUp) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(announce + tooOld)) << r.out;

    Ini("LANGUAGE = ENGLISH\nCHECK_FILE = NO\nASIC_TYP = VESSA\n");
    r = run(program_, {"OLD", "/nocheck"});
    EXPECT_EQ(r.status, kEscapeInWakeUp) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(announce)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find(tooOld)) << "a given ASIC type needs no warning";

    // Software type 4 needs no phone contact in normal mode, which packaged mode always makes.
    Ini("LANGUAGE = ENGLISH\n");
    r = run(PackagedProgram(SmallImage("50", "SwType = 4\nSwInfoText = first line\n")), {});
    EXPECT_EQ(r.status, kEscapeInWakeUp) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\n" + MsgFilledIn(kEnglish, 13, "Software", "12.03.01", "10:20:30")))
        << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("first line")) << "packaged mode shows no information text";
}

// The wait time of the EMV test, with the EMV test mode on a trace port that is a file.
TEST_F(TavoCli, EmvWaitTimeOption) {
    WriteImage("IMAGE.XBI");
    Ini("COM = 1\nTRACEPORT = 2\nTRACEMODUS = SERIAL\nEMVTEST = YES\nLANGUAGE = ENGLISH\n");
    const std::map<std::string, std::string> env = {{"TAVO_COM2", "file:" + (work_ / "trace.bin").string()}};
    const std::string usage = "\nUngueltiger Aufruf mit Parameter z!\nBereich fuer die Wartezeit: 0-5000 ms"
                              "\nAufruf z.B. tavo -z 200 prj1.xbi\nBitte die Leerzeichen beachten.\n";
    struct {
        std::vector<std::string> args;
        std::string shown;
        int status; // 0: the run goes on past the options
    } cases[] = {
        {{"-z", "200", "IMAGE"}, "\nWartezeit in ms: 200\n", 0},
        {{"IMAGE", "-z", "5000"}, "\nWartezeit in ms: 5000\n", 0},
        {{"-z", "6000", "IMAGE"}, "\nWartezeit 6000 ungueltig, nehme Standardzeit 0!\n", 0},
        {{"-z", "06000", "IMAGE"}, "\nWartezeit 06000 ungueltig, nehme Standardzeit 0!\n", 0},
        {{"-z200", "IMAGE"}, usage, 1},
        {{"-z", "200"}, usage, 1},
        {{"IMAGE", "-z"}, usage, 1},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        RunResult r = Tavo(c.args, env);
        EXPECT_NE(std::string::npos, r.out.find(c.shown)) << r.out;
        if (c.status == 1) {
            EXPECT_EQ(1, r.status);
            // The usage exit still ends the serial trace: the EMV end record comes last.
            const std::string trace = ReadFile(work_ / "trace.bin");
            EXPECT_TRUE(EndsWith(trace, std::string("\x03\x40\x00\x43", 4))) << trace.size();
        } else {
            EXPECT_NE(1, r.status) << r.out;
            EXPECT_EQ(std::string::npos, r.out.find("ignoring unknown option")) << r.out;
        }
    }
}

} // namespace
