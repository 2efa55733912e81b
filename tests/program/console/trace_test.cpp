// Trace records as bytes in the trace file: placeholders, string mask, filter, cut strings,
// raw blocks, and the numbering of the trace files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "fd_capture.h"
#include "console/serialtrace.h"
#include "console/trace.h"
#include "sendrec/sendrec.h"
#include "serial/timer.h"
#include "trace_fixture.h"
#include "vpc/vpc.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using tracefix::ReadAll;

class TraceTest : public tracefix::TraceFileTest {
protected:
    TraceTest() : TraceFileTest("foundation_trace_") {}
};

TEST_F(TraceTest, RecordOfANumberAndAString) {
    const Bytes bytes = Traced([] { TraceWrite(0x0101, " %d %s ", 1, 5, "AB"); });
    const Bytes expected = {0x01, 0x01, 0x05, 0x00, 0x05, 0x00, 'A' ^ 0x5A, 'B' ^ 0x5A, 0x5A};
    EXPECT_EQ(bytes, expected);
}

TEST_F(TraceTest, PlaceholdersAndTheirPayload) {
    struct Case {
        const char* name;
        std::function<void()> write;
        Bytes payload;
    };
    const Case cases[] = {
        {"char takes the low byte", [] { TraceWrite(0x0102, "%c", 1, 0x141); }, {0x41}},
        {"16-bit, negative", [] { TraceWrite(0x0102, "%d", 1, -2); }, {0xFE, 0xFF}},
        {"16-bit keeps the low half", [] { TraceWrite(0x0102, "%d", 1, 0x12345); }, {0x45, 0x23}},
        {"32-bit little-endian", [] { TraceWrite(0x0102, "%l", 1, uint32_t{0x12345678}); }, {0x78, 0x56, 0x34, 0x12}},
        {"double little-endian", [] { TraceWrite(0x0102, "%f", 1, 1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"empty string is its NUL", [] { TraceWrite(0x0102, "%s", 1, ""); }, {0x5A}},
        {"null string as empty", [] { TraceWrite(0x0102, "%s", 1, static_cast<const char*>(nullptr)); }, {0x5A}},
        {"unknown placeholder adds nothing", [] { TraceWrite(0x0102, "%x %d", 1, 7); }, {0x07, 0x00}},
        {"text outside placeholders adds nothing", [] { TraceWrite(0x0102, "a%d", 1, 7); }, {0x07, 0x00}},
        {"no placeholders", [] { TraceWrite(0x0102, "", 1); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceReset();
        const Bytes bytes = Traced(c.write);
        ASSERT_EQ(bytes.size(), 4 + c.payload.size());
        EXPECT_EQ(bytes[0], 0x02);
        EXPECT_EQ(bytes[1], 0x01);
        EXPECT_EQ(bytes[2] | bytes[3] << 8, static_cast<int>(c.payload.size()));
        EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.end()), c.payload);
    }
}

TEST_F(TraceTest, TracedDelayLeavesItsPauseRecord) {
    const Bytes bytes = Traced([] { DelayMsTraced(0); });
    EXPECT_EQ(bytes, (Bytes{302 & 0xFF, 302 >> 8, 0x02, 0x00, 0x00, 0x00}));
}

TEST_F(TraceTest, FilterByGroupAndLevel) {
    struct Case {
        uint16_t mask, limit, id, level;
        bool written;
    };
    const Case cases[] = {
        {1, 1, 0x0101, 1, true},  {1, 1, 0x0205, 1, false}, {1, 1, 0x0101, 2, false},
        {3, 1, 0x0101, 1, true},  {3, 1, 0x0205, 1, true},  {3, 1, 0x0305, 1, true},
        {3, 1, 0x0401, 1, false}, {3, 1, 0x0501, 1, false}, {0xFF, 3, 0x4001, 3, true},
        {0xFF, 3, 0x4001, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " limit " << c.limit << " id " << std::hex
                                        << c.id << " level " << c.level);
        TraceReset();
        const Bytes bytes = Traced([&] {
            TraceSetFilter(c.mask, c.limit);
            TraceWrite(c.id, "%d", c.level, 1);
        });
        EXPECT_EQ(bytes.size(), c.written ? 6u : 0u);
    }
}

TEST_F(TraceTest, LongStringsAreCutToFitKeepingTheirNul) {
    const std::string longPath(300, 'p');
    const std::string medium(100, 'm');
    const Bytes one = Traced([&] { TraceWrite(0x0103, "%s", 1, longPath.c_str()); });
    ASSERT_EQ(one.size(), 4u + kTraceMaxPayload);
    EXPECT_EQ(one[2] | one[3] << 8, kTraceMaxPayload);
    EXPECT_EQ(one[4 + 250], 'p' ^ 0x5A);
    EXPECT_EQ(one.back(), 0x5A);

    // The longer string gives way first: 2 + (148 + 1) + (100 + 1) = 252.
    TraceReset();
    const Bytes two = Traced([&] { TraceWrite(0x0103, "%d %s %s", 1, 9, longPath.c_str(), medium.c_str()); });
    ASSERT_EQ(two.size(), 4u + kTraceMaxPayload);
    EXPECT_EQ(two[4 + 2 + 148], 0x5A);
    EXPECT_EQ(two[4 + 2 + 147], 'p' ^ 0x5A);
    EXPECT_EQ(two[4 + 2 + 149], 'm' ^ 0x5A);
    EXPECT_EQ(two.back(), 0x5A);
}

TEST_F(TraceTest, RawBlockIsWrittenUnmaskedAndUnfiltered) {
    const uint8_t data[] = {0x04, 0x22, 0x00, 0xFF};
    const Bytes bytes = Traced([&] {
        TraceSetFilter(1, 1);
        TraceRawBlock(0x0235, sizeof data, data);
    });
    EXPECT_EQ(bytes, (Bytes{0x35, 0x02, 0x04, 0x00, 0x04, 0x22, 0x00, 0xFF}));
}

TEST_F(TraceTest, NothingIsWrittenWithoutADestination) {
    TraceWrite(0x0101, "%d", 1, 5);
    const uint8_t data[] = {1};
    TraceRawBlock(0x0235, 1, data);
    EXPECT_EQ(TraceFileOpen(), 0);
    EXPECT_EQ(TraceCloseFile(), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TraceTest, FileNumberingSkipsExistingNames) {
    std::ofstream(dir_ / "trace00.trc") << "x";
    std::ofstream(dir_ / "trace01.trc") << "x";
    char name[kTraceFileNameSize];
    ASSERT_EQ(TraceOpenFile(name, "", 1), 1);
    EXPECT_EQ(TraceFileOpen(), 1);
    EXPECT_TRUE(std::string(name).ends_with("trace02.trc")) << name;
    EXPECT_TRUE(fs::exists(dir_ / "trace02.trc"));
    EXPECT_EQ(ReadAll(dir_ / "trace00.trc"), Bytes{'x'}) << "an existing trace is never touched";
}

TEST_F(TraceTest, NoFreeNameLeavesTheTraceOff) {
    for (int i = 0; i < 100; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "trace%02d.trc", i);
        std::ofstream(dir_ / n) << "x";
    }
    char name[kTraceFileNameSize] = "unchanged";
    testsupport::FdCapture err(2);
    EXPECT_EQ(TraceOpenFile(name, "", 1), 0);
    EXPECT_EQ(err.Stop(), "tavo: trace00.trc to trace99.trc all exist in " + dir_.string() +
                              "/: move the old traces elsewhere or delete them (or set TMP to another directory)\n");
    EXPECT_EQ(TraceFileOpen(), 0);
    EXPECT_STREQ(name, "unchanged");
}

TEST_F(TraceTest, OnlyModeToFileOpensAFile) {
    char name[kTraceFileNameSize];
    for (uint16_t mode : {0, 2, 3}) EXPECT_EQ(TraceOpenFile(name, "", mode), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TraceTest, WithoutTmpTheFileGoesToTheProgramDirectory) {
    unsetenv("TMP");
    const std::string program = (dir_ / "TAVO.EXE").string();
    char name[kTraceFileNameSize];
    ASSERT_EQ(TraceOpenFile(name, program.c_str(), 1), 1);
    TraceCloseFile();
    EXPECT_TRUE(fs::exists(dir_ / "trace00.trc")) << name;
}

// The trace goes where the user may write: TMP, TMPDIR, beside the program, or, for a program
// whose directory cannot be written, the user's state directory (made when missing).
TEST_F(TraceTest, TraceDirectoryByEnvironment) {
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    const std::string scratch = dir_.string();
    const std::string writable = scratch + "/prog/tavo", unwritable = scratch + "/no-such-dir/tavo";
    fs::create_directories(scratch + "/prog");
    struct Case {
        const char* name;
        const char *tmp, *tmpdir, *xdgState, *home; // nullptr: unset
        std::string program, want;
    } cases[] = {
        {"TmpFirst", "/t1", "/t2", nullptr, nullptr, writable, "/t1/"},
        {"TmpTrailingSlashesDropped", "/t1//", nullptr, nullptr, nullptr, writable, "/t1/"},
        {"TmpBackslashDropped", "C:\\TEMP\\", nullptr, nullptr, nullptr, writable, "C:\\TEMP/"},
        {"EmptyTmpTakesTmpdir", "", "/t2", nullptr, nullptr, writable, "/t2/"},
        {"BesideTheProgram", nullptr, nullptr, "/never", nullptr, writable, scratch + "/prog/"},
        {"StateHome", nullptr, nullptr, "/STATE", "/HOME", unwritable, scratch + "/STATE/tavo/"},
        {"RelativeStateHomeIgnored", nullptr, nullptr, "rel", "/HOME", unwritable, scratch + "/HOME/.local/state/tavo/"},
        {"HomeOnly", nullptr, nullptr, nullptr, "/HOME", unwritable, scratch + "/HOME/.local/state/tavo/"},
        {"NoPlaceLeftKeepsTheProgramDirectory", nullptr, nullptr, nullptr, nullptr, unwritable,
         scratch + "/no-such-dir/"},
    };
    const auto set = [&](const char* variable, const char* value, bool underScratch) {
        if (value == nullptr) unsetenv(variable);
        else setenv(variable, underScratch && value[0] == '/' ? (scratch + value).c_str() : value, 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("TMP", c.tmp, false);
        set("TMPDIR", c.tmpdir, false);
        set("XDG_STATE_HOME", c.xdgState, true);
        set("HOME", c.home, true);
        EXPECT_EQ(c.want, TraceDirectory(c.program.c_str()));
        if (c.want.starts_with(scratch + "/STATE") || c.want.starts_with(scratch + "/HOME")) {
            EXPECT_TRUE(fs::is_directory(c.want)) << "made when missing";
        }
    }
    unsetenv("XDG_STATE_HOME");
    unsetenv("TMPDIR");
    if (home) setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(TraceTest, TableRowsAreUniqueAndRawBlocksHaveNoFormat) {
    int count = 0;
    const TracePoint* table = TracePointTable(&count);
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(FindTracePoint(table[i].id), &table[i]) << "identifier " << table[i].id << " twice";
        if (table[i].level == 0) {
            EXPECT_STREQ(table[i].format, "") << table[i].meaning;
        }
    }
    EXPECT_EQ(FindTracePoint(0xFFFF), nullptr);
}

// The serial trace port, with a file as the cable: trace records go behind their lead
// bytes; in EMV mode the port carries EMV records only.
TEST_F(TraceTest, SerialTraceCarriesRecordsButNotInEmvMode) {
    for (const uint16_t emv : {0, 1}) {
        SCOPED_TRACE(emv ? "EMV mode" : "serial trace");
        const fs::path sink = dir_ / (emv ? "emv.bin" : "serial.bin");
        setenv("TAVO_COM2", ("file:" + sink.string()).c_str(), 1);
        vpc::ResetForTests();
        SerialTraceReset();
        TraceReset();
        ASSERT_EQ(TraceOpenSerial(1, 2, 115200, emv), 1);
        TraceWrite(0x0101, " %d ", 1, 220);
        EmvRecord(1, 0x10, 0, 0);
        TraceCloseSerial();
        const Bytes bytes = ReadAll(sink.string());
        const Bytes record = {0xB6, 0x6B, 0xB6, 0x01, 0x01, 0x02, 0x00, 0xDC, 0x00};
        const Bytes marker = {0x02, 0x10, 0x12};
        const Bytes end = {0x03, 0x40, 0x00, 0x43};
        Bytes expected = emv ? marker : record;
        if (emv) expected.insert(expected.end(), end.begin(), end.end());
        EXPECT_EQ(bytes, expected);
    }
    setenv("TAVO_COM2", "none", 1);
    vpc::ResetForTests();
}

} // namespace
