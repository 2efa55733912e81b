// The run-sequence steps of the image: identifier lookup, mode, header, compression and
// tool version, each failure with its report and exit code.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

#include "console/messages.h"
#include "report/exitcodes.h"
#include "options/options.h"
#include "report/report.h"
#include "run/tavo_c.h"
#include "test_files.h"
#include "progstate/progstate.h"
#include "vpc/vpc.h"
#include "xbi/xbifile.h"
#include "xbiwriter.h"

using xbiw::Bytes;

namespace {

// A catalogue text as a pattern; its arguments match anything (a death test's child runs
// afresh, with temporary names of its own).
std::string Message(uint16_t number) {
    std::string out;
    for (const char* c = MsgText(number); *c; ++c) {
        // A percent sign as the very last character is no conversion and is copied like other
        // text.
        if (c[0] == '%' && c[1] != '\0') {
            out += ".*";
            // Steps over the percent sign; the loop then skips flags, width and the l and h
            // modifiers up to the conversion letter. "%04lx" stops at x and becomes one ".*".
            ++c;
            while (*c && (!std::isalpha(static_cast<unsigned char>(*c)) || *c == 'l' || *c == 'h')) ++c;
            // The text ended inside a conversion. Leaving here keeps the outer loop's increment
            // from stepping past the terminator.
            if (!*c) break;
            continue;
        }
        // Characters with a meaning in regular expressions are escaped, so "a.b" becomes "a\.b"
        // and matches only itself.
        if (std::string(".[]()*+?{}|^$\\").find(*c) != std::string::npos) out += '\\';
        out += *c;
    }
    return out;
}

// EXPECT_EXIT matches its pattern against standard error only, so standard output is pointed there
// too. It is called inside the death test's statement and therefore changes the child alone.
void ReportsToStderr() { dup2(2, 1); }

// Builds a small valid image: the header with the caller's fields plus version 1, 0, followed by
// records for 100 bytes at 0x200000. The builder is taken by value, so the caller's copy stays as
// it was.
Bytes Image(xbiw::HeaderBuilder b) {
    Bytes image = b.Raw(kXbiHeaderVersion, {1, 0}).Build();
    const Bytes data = xbiw::MakeRecords(Bytes(100, 0x42), 0x200000);
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

// Gives each test a fresh RunState, reset global program state and a temporary directory. The
// steps under test work on `run` and on the global file mode, so both must be set up before a step
// is called.
class RunStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style the child starts the test program anew and runs the test up to the death
        // statement, instead of going on from a fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        vpc::ResetForTests(); // the termination's pauses need a running machine
        ResetProgramState();
        MsgSetDefaultLanguage();
        run = std::make_unique<RunState>();
        InitHeaderRecord(&run->header);
    }
    // Releases the lists hanging from the header while `run` still exists; the fixture's members
    // are destroyed after TearDown.
    void TearDown() override { FreeHeaderLists(&run->header); }

    // Writes the image to a file and selects file mode with a given name, the combination in which
    // StepReadHeader reads a header from imagePath.
    void UseImage(const Bytes& bytes) {
        const std::string file = dir.Write("image.xbi", bytes);
        std::snprintf(run->imagePath, sizeof run->imagePath, "%s", file.c_str());
        SetFileMode(1);
        run->options.ImageNameGiven = 1;
    }

    TempDir dir;
    std::unique_ptr<RunState> run;
};

TEST_F(RunStepsTest, IdentifierLookupDecidesTheMode) {
    const Bytes image = Image(xbiw::HeaderBuilder());
    struct Case {
        const char* name;
        Bytes program;
        uint16_t fileMode;
    } cases[] = {
        {"plain program", Bytes(200, 0x90), 1},
        {"program with an image", xbiw::AppendImage(Bytes(200, 0x90), image), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::snprintf(run->programPath, sizeof run->programPath, "%s", dir.Write("tavo", c.program).c_str());
        // The lookup leaves its result in `run`, where StepDecideMode picks it up, so the order of
        // the two calls matters. Mode 1 means a separate image file, 0 an image appended to the
        // program.
        StepFindKennung(*run);
        StepDecideMode(*run);
        EXPECT_EQ(GetFileMode(), c.fileMode);
    }
}

TEST_F(RunStepsTest, IdentifierLookupFailuresEndTheRun) {
    const std::string missing = dir.File("missing.exe");
    std::snprintf(run->programPath, sizeof run->programPath, "%s", missing.c_str());
    EXPECT_EXIT((ReportsToStderr(), StepFindKennung(*run)), ::testing::ExitedWithCode(76),
                Message(72));

    std::snprintf(run->programPath, sizeof run->programPath, "%s", dir.Write("tiny", Bytes(5, 1)).c_str());
    // In the pattern the dot stands for any character and so covers the backslash in the module
    // name.
    EXPECT_EXIT((ReportsToStderr(), StepFindKennung(*run)), ::testing::ExitedWithCode(7), "pcboot.tavo_c");
}

TEST_F(RunStepsTest, HeaderFailuresEndTheRun) {
    const Bytes good = Image(xbiw::HeaderBuilder());
    Bytes lengthTooLarge = xbiw::AppendImage(Bytes(50, 1), good);
    // The appended image's length is the four bytes starting 13 from the end. 0x40 in the first of
    // them makes it far larger than the file.
    lengthTooLarge[lengthTooLarge.size() - 13] = 0x40;
    Bytes lengthZero = xbiw::AppendImage(Bytes(50, 1), good);
    // Clears the same four length bytes, from size - 13 to size - 10.
    for (size_t i = lengthZero.size() - 13; i < lengthZero.size() - 9; ++i) lengthZero[i] = 0;
    // The size field announces one byte of map info, but the data field carries two.
    Bytes mapTooLong = xbiw::HeaderBuilder()
                           .Raw(kXbiHeaderVersion, {1, 0})
                           .Raw(kXbiAddMapInfoSize, xbiw::Be16(1))
                           .Raw(kXbiAddMapInfoData, {1, 2})
                           .Build();
    struct Case {
        const char* name;
        Bytes file;
        int exitCode;
        std::string pattern;
    } cases[] = {
        {"damaged header", Bytes(good.begin(), good.begin() + 40), 210, Message(55)},
        {"appended image longer than its file", lengthTooLarge, 7, "pcboot.tavo_c"},
        {"appended image of length 0", lengthZero, 210, Message(55)},
        {"map info longer than announced", mapTooLong, 28, "pcboot.tavo_c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseImage(c.file);
        EXPECT_EXIT((ReportsToStderr(), StepReadHeader(*run)), ::testing::ExitedWithCode(c.exitCode), c.pattern);
    }
    // Gone between the mode decision and the header: the identifier lookup inside fails.
    std::snprintf(run->imagePath, sizeof run->imagePath, "%s", dir.File("gone.xbi").c_str());
    // The mode and the given name are still those set by UseImage; only the path has changed.
    EXPECT_EXIT((ReportsToStderr(), StepReadHeader(*run)), ::testing::ExitedWithCode(27), "pcboot.tavo_c");
}

TEST_F(RunStepsTest, HeaderIsReadInPackagedModeAndWhenANameWasGiven) {
    UseImage(Image(xbiw::HeaderBuilder().Raw(kXbiRequiredToolVersion, {1, 91}).Raw(kXbiChipType, {3})));
    StepReadHeader(*run);
    EXPECT_EQ(run->header.ChipType, 3);
    // The two bytes 1 and 91 are combined as 1 * 100 + 91.
    EXPECT_EQ(run->header.RequiredToolVersion, 191);
    StepToolVersion(*run); // 191 passes

    // File mode without a name: no header, the defaults.
    FreeHeaderLists(&run->header);
    run->options.ImageNameGiven = 0;
    StepReadHeader(*run);
    EXPECT_EQ(run->header.ChipType, 0);
    EXPECT_EQ(run->header.RequiredToolVersion, 9999);

    // Packaged mode reads the program file's image whatever the options say.
    const Bytes image = Image(xbiw::HeaderBuilder().Raw(kXbiChipType, {5}));
    const std::string program = dir.Write("tavo", xbiw::AppendImage(Bytes(300, 0x90), image));
    std::snprintf(run->imagePath, sizeof run->imagePath, "%s", program.c_str());
    // ImageNameGiven is still 0 from the part above, so here it is the mode alone that makes the
    // step read a header.
    SetFileMode(0);
    StepReadHeader(*run);
    EXPECT_EQ(run->header.ChipType, 5);
}

TEST_F(RunStepsTest, CompressionOnlyForChipType3) {
    struct Case {
        uint16_t chipType, compression;
        bool stops;
    } cases[] = {{0, 3, true}, {1, 3, true}, {5, 3, true}, {3, 3, false}, {0, 0, false}, {0, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip " << c.chipType << " compression " << c.compression);
        run->header.ChipType = c.chipType;
        run->header.Compression = c.compression;
        // A case that stops is run in a death test's child. The others run in the test process
        // itself, where an unexpected end would take the whole test program with it.
        if (c.stops)
            EXPECT_EXIT((ReportsToStderr(), StepCompressionCheck(*run)), ::testing::ExitedWithCode(ExitStatus(401)),
                        Message(89));
        else
            StepCompressionCheck(*run);
    }
}

TEST_F(RunStepsTest, ImageNeedingANewerToolEndsTheRun) {
    // 192 is the first version refused, one above the 191 that passes in the header test. 9999 is
    // the value the record holds when no header was read.
    for (uint16_t version : {192, 9999}) {
        SCOPED_TRACE(version);
        run->header.RequiredToolVersion = version;
        EXPECT_EXIT((ReportsToStderr(), StepToolVersion(*run)), ::testing::ExitedWithCode(221), Message(12));
    }
}

TEST_F(RunStepsTest, PackagedImagesAreAlwaysChecked) {
    struct Case {
        uint16_t fileMode, checkFile, expected;
    } cases[] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 0}, {1, 1, 1}};
    UseImage(Image(xbiw::HeaderBuilder())); // two records
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "file mode " << c.fileMode << " CHECK_FILE " << c.checkFile);
        SetFileMode(c.fileMode);
        run->settings.CheckFile = c.checkFile;
        // Without this the row {1, 0}, which expects no count, would still see the 2 records
        // counted by the row before it.
        run->dataRecordCount = 0;
        StepDataCheck(*run);
        // The step writes its decision back into the settings: in packaged mode a CheckFile of 0
        // becomes 1, while file mode leaves the value as given.
        EXPECT_EQ(run->settings.CheckFile, c.expected);
        // The check counts the records for the transfer's progress; without it the count stays 0.
        EXPECT_EQ(run->dataRecordCount, c.expected ? 2u : 0u);
    }
}

} // namespace
