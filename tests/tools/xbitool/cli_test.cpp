// xbitool and the program seen from outside: build, info, records and pack, and runs of the
// program that stop at the image.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/messages.h"
#include "test_files.h"
#include "xbi/xbifile.h"
#include "xbiwriter.h"

using xbiw::Bytes;

namespace {

const std::string kXbitool = XBITOOL_PATH;
const std::string kTavo = TAVO_PATH;

std::multimap<std::string, std::string> KeyValues(const std::string& text) {
    std::multimap<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        out.emplace(line.substr(0, eq), line.substr(eq + 3));
    }
    return out;
}

Bytes Payload(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i ^ (i >> 8));
    return p;
}

// Every header field with a value other than its default, as info prints it back.
const char* const kFullDescription = R"(# every field
HeaderVersion = 102
RequiredToolVersion = 191
SwDate = 12.05.99
SwTime = 14:30:00
Date19 = 01.01.99
Time19 = 00:00:01
Text22 = a text of up to forty-four characters is ok
Text23 = text23
Lg = LG-TEXT
Value27 = 0x12345678
Svn = 42
SwSize = 4194304
Value36 = 36
StampAddress = 0x001FFFE0
Value39 = 0x00000027
MobileName = S25
Text41 = text41
Text42 = text42
LocaterWord = 0x0001 0x0002 0x0003 0x0004
LocaterWord = 0x0005 0x0006 0x0007 0x0008
SwInfoText = first line of the software information, long enough for two elements
SwInfoText = second line
LibInfo = first library | second text
LibInfo = another
Locater = 0x00200000 0x003FFFFF
Locater = 0x00400000 0x004FFFFF
AsicType = 1
WriteEnable = 4
Value51 = 51
ChipType = 3
NoIgnitionTest = 1
SplitValue1 = 0x00000001
SplitValue2 = 0x00000002
SplitValue3 = 0x00000003
SplitValue4 = 0x00000004
SplitId = 0x11223344
SplitIdAddress = 0x0007FF00
AlignmentType = 2
Compression = 3
CompWord1 = 1
CompWord2 = 60
CompWord3 = 3
CompWord4 = 4
CompWord5 = 5
CompByte1 = 6
CompByte2 = 7
BaseSwDate = 11.11.98
BaseSwTime = 11:11:11
Date60 = 02.02.02
Time60 = 22:22:22
Text61 = text61
Text62 = text62
SwType = 6
AddMapInfo = 01 02 03 04 05
Payload = payload.bin
LoadAddress = 0x200000
)";

TEST(XbitoolTest, BuildThenInfoGivesBackEveryHeaderField) {
    TempDir dir;
    dir.Write("payload.bin", Payload(64 * 10 + 5));
    dir.Write("image.txt", std::string(kFullDescription));
    ASSERT_EQ(RunProgram({kXbitool, "build", "image.txt", "image.xbi"}, dir.Path()).exitCode, 0);
    const ProgramResult info = RunProgram({kXbitool, "info", "image.xbi"}, dir.Path());
    ASSERT_EQ(info.exitCode, 0) << info.output;

    auto wanted = KeyValues(kFullDescription);
    wanted.erase("Payload");
    wanted.erase("LoadAddress");
    wanted.erase("AddMapInfo");
    wanted.emplace("AddMapInfo", "01 02 03 04 05");
    const auto shown = KeyValues(info.output);
    for (const auto& [key, value] : wanted) {
        std::vector<std::string> got;
        for (auto [a, b] = shown.equal_range(key); a != b; ++a) got.push_back(a->second);
        EXPECT_NE(std::find(got.begin(), got.end(), value), got.end()) << key << " = " << value;
    }
    // Repeated ones in order.
    std::vector<std::string> locaters;
    for (auto [a, b] = shown.equal_range("Locater"); a != b; ++a) locaters.push_back(a->second);
    EXPECT_EQ(locaters, (std::vector<std::string>{"0x00200000 0x003FFFFF", "0x00400000 0x004FFFFF"}));
    EXPECT_NE(info.output.find("AddMapInfoComplete = 1"), std::string::npos);
    EXPECT_NE(info.output.find("700 bytes"), std::string::npos) << info.output; // 10 * 69 + 10
    EXPECT_NE(info.output.find("11 records, all good"), std::string::npos);
}

TEST(XbitoolTest, OldHeadersWithoutVersionRoundTripToo) {
    TempDir dir;
    dir.Write("old.txt", std::string("SwDate = 12.05.99\nSwTime = 14:30:00\nMobileName = S4 old\n"
                                     "RequiredToolVersion = 150\n"));
    ASSERT_EQ(RunProgram({kXbitool, "build", "old.txt", "old.xbi"}, dir.Path()).exitCode, 0);
    const auto shown = KeyValues(RunProgram({kXbitool, "info", "old.xbi"}, dir.Path()).output);
    EXPECT_EQ(shown.find("SwTime")->second, "14:30:00");
    EXPECT_EQ(shown.find("MobileName")->second, "S4 old");
    EXPECT_EQ(shown.find("HeaderVersion")->second, "0");
}

TEST(XbitoolTest, InfoNamesTheFirstDamagedRecord) {
    TempDir dir;
    Bytes image = xbiw::HeaderBuilder().Raw(kXbiHeaderVersion, {1, 0}).Build();
    const size_t header = image.size();
    const Bytes data = xbiw::MakeRecords(Payload(64 * 1000), 0);
    image.insert(image.end(), data.begin(), data.end());
    image[header + 69 * 900 + 20] ^= 0x10;
    dir.Write("bad.xbi", image);
    const ProgramResult r = RunProgram({kXbitool, "info", "bad.xbi"}, dir.Path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("damaged data record at data-area offset " + std::to_string(69 * 900)),
              std::string::npos)
        << r.output;
}

TEST(XbitoolTest, ClearErrors) {
    TempDir dir;
    dir.Write("unknown.txt", std::string("# x\nSvn = 1\nColour = red\n"));
    dir.Write("range.txt", std::string("ChipType = 300\n"));
    dir.Write("long.txt", std::string("MobileName = a name longer than sixteen\n"));
    dir.Write("nopayload.txt", std::string("Payload = none.bin\nLoadAddress = 0\n"));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* text;
    } cases[] = {
        {{kXbitool}, 2, "xbitool: a command is missing (xbitool --help)\n"},
        {{kXbitool, "frobnicate"}, 2, "xbitool: unknown command frobnicate"},
        {{kXbitool, "info"}, 2, "xbitool: info takes IMAGE"},
        {{kXbitool, "build", "--force", "a", "b"}, 2, "xbitool: unknown option --force"},
        {{kXbitool, "build", "unknown.txt", "o.xbi"}, 1, "line 3: unknown key Colour"},
        {{kXbitool, "build", "range.txt", "o.xbi"}, 1, "ChipType is not a number in range"},
        {{kXbitool, "build", "long.txt", "o.xbi"}, 1, "MobileName holds at most 16 characters"},
        {{kXbitool, "build", "nopayload.txt", "o.xbi"}, 1, "cannot read"},
        {{kXbitool, "info", "none.xbi"}, 1, "none.xbi"},
        {{kXbitool, "info", "unknown.txt"}, 1, "header unreadable"},
        {{kXbitool, "records", "none.bin", "0", "o.bin"}, 1, "cannot read none.bin"},
        {{kXbitool, "records", "unknown.txt", "0x1000000", "o.bin"}, 1, "24-bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "no command");
        const ProgramResult r = RunProgram(c.args, dir.Path());
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n') <= 5, true) << r.output;
    }
}

TEST(XbitoolTest, RecordsMakeAnUpdateSoftwareFile) {
    TempDir dir;
    dir.Write("tsw.bin", Payload(200));
    ASSERT_EQ(RunProgram({kXbitool, "records", "tsw.bin", "0x8000", "tsw.rec"}, dir.Path()).exitCode, 0);
    std::vector<uint8_t> buffer(300);
    uint32_t bytes = 0, count = 0;
    ASSERT_EQ(ReadRecordFile(&bytes, &count, buffer.data(), 300, 70, dir.File("tsw.rec").c_str()), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(bytes, 200u + 4 * 5);
    EXPECT_EQ(buffer[0], 0x00); // address 0x008000, most significant byte first
    EXPECT_EQ(buffer[1], 0x80);
    EXPECT_EQ(buffer[3], 64);
    EXPECT_EQ(buffer[69 * 3 + 1], 0x80);
    EXPECT_EQ(buffer[69 * 3 + 2], 0xC0); // 0x8000 + 192
    EXPECT_EQ(buffer[69 * 3 + 3], 8);
}

// A phone's flash dump against the image: equal only with every data byte and the date
// stamp at the stamp address, and nothing else.
TEST(XbitoolTest, CompareFlashDumpWithTheImage) {
    TempDir dir;
    const Bytes payload = Payload(40);
    dir.Write("payload.bin", payload);
    dir.Write("image.txt", std::string("StampAddress = 0x2000\nPayload = payload.bin\nLoadAddress = 0x0FF0\n"));
    ASSERT_EQ(RunProgram({kXbitool, "build", "image.txt", "image.xbi"}, dir.Path()).exitCode, 0);
    // The dump as phonesim writes it: runs of at most 32 bytes in address order.
    const auto Dump = [&](const Bytes& data, const std::string& stamp, uint32_t stampAt,
                          const std::string& imageName = "image.xbi") {
        std::map<uint32_t, uint8_t> bytes;
        for (size_t i = 0; i < data.size(); ++i) bytes[0x0FF0 + static_cast<uint32_t>(i)] = data[i];
        for (size_t i = 0; i < stamp.size(); ++i) bytes[stampAt + static_cast<uint32_t>(i)] = static_cast<uint8_t>(stamp[i]);
        std::string text;
        uint32_t next = 0xFFFFFFFF;
        int inLine = 0;
        for (const auto& [at, value] : bytes) {
            if (at != next || inLine == 32) {
                char head[16];
                std::snprintf(head, sizeof head, "%s%06X:", text.empty() ? "" : "\n", at);
                text += head;
                inLine = 0;
            }
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", value);
            text += hex;
            next = at + 1;
            ++inLine;
        }
        dir.Write("flash.txt", text + "\n");
        return RunProgram({kXbitool, "compare", imageName, "flash.txt"}, dir.Path());
    };
    ProgramResult r = Dump(payload, "25.12.2617:45:00", 0x2000);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("flash dump equals the image: 40 data bytes in 1 records, and the date stamp 25.12.26 "
                            "17:45:00 at 0x002000"),
              std::string::npos)
        << r.output;
    Bytes changed = payload;
    changed[33] ^= 1;
    r = Dump(changed, "25.12.2617:45:00", 0x2000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("differs from the image at 0x001011"), std::string::npos) << r.output;
    r = Dump(Bytes(payload.begin(), payload.end() - 1), "25.12.2617:45:00", 0x2000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("nothing programmed at 0x001017"), std::string::npos) << r.output;
    r = Dump(payload, "", 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("but no date stamp at 0x002000"), std::string::npos) << r.output;
    r = Dump(payload, "25.12.2617:45:00", 0x3000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("0x003000 is programmed, the image has no byte there"), std::string::npos) << r.output;

    // Split software and the data types 1 and 2 are written without a date stamp.
    for (const char* type : {"1", "2", "4", "5"}) {
        SCOPED_TRACE(type);
        dir.Write("split.txt", std::string("SwType = ") + type +
                                   "\nStampAddress = 0x2000\nPayload = payload.bin\nLoadAddress = 0x0FF0\n");
        ASSERT_EQ(RunProgram({kXbitool, "build", "split.txt", "split.xbi"}, dir.Path()).exitCode, 0);
        r = Dump(payload, "", 0, "split.xbi");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("flash dump equals the image: 40 data bytes in 1 records"), std::string::npos)
            << r.output;
        r = Dump(payload, "25.12.2617:45:00", 0x2000, "split.xbi");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.output.find("0x002000 is programmed, the image has no byte there"), std::string::npos)
            << r.output;
    }
}

// A COM1 without a cable, there for any user: the default device (/dev/ttyS0) is refused to
// most, and the runs below stop at the image, after the port's check.
const std::string kAnyPort = "TAVO_COM1=unplugged";

// The program made by pack runs in packaged mode: it needs no image name and reads the
// header of its own image.
TEST(XbitoolTest, PackedProgramRunsInPackagedMode) {
    TempDir dir;
    dir.Write("new.txt", std::string("HeaderVersion = 100\nRequiredToolVersion = 192\n"));
    ASSERT_EQ(RunProgram({kXbitool, "build", "new.txt", "new.xbi"}, dir.Path()).exitCode, 0);
    ASSERT_EQ(RunProgram({kXbitool, "pack", "new.xbi", kTavo, "tavo"}, dir.Path()).exitCode, 0);

    uint16_t embedded = 0;
    ASSERT_EQ(ReadKennung(dir.File("tavo").c_str(), &embedded), 0);
    EXPECT_EQ(embedded, 1);
    ASSERT_EQ(InitFileInfo(dir.File("tavo").c_str()), 0);
    EXPECT_EQ(GetXbiFileInfo().DataStart, GetXbiFileInfo().DataEnd);

    // Packing twice is refused.
    EXPECT_EQ(RunProgram({kXbitool, "pack", "new.xbi", "tavo", "tavo2"}, dir.Path()).exitCode, 1);

    dir.Write("TAVO.INI", std::string(""));
    MsgSetDefaultLanguage();
    const ProgramResult r = RunProgram({dir.File("tavo")}, dir.Path(), {kAnyPort});
    EXPECT_EQ(r.exitCode, 221) << r.output;
    EXPECT_NE(r.output.find(MsgText(12)), std::string::npos) << r.output;
}

// Runs of the program in file mode that stop at the image.
TEST(ProgramImageTest, RunsStopAtABadImage) {
    TempDir dir;
    dir.Write("TAVO.INI", std::string(""));
    dir.Write("v192.txt", std::string("HeaderVersion = 100\nRequiredToolVersion = 192\n"));
    dir.Write("none.txt", std::string("HeaderVersion = 100\n")); // default 9999
    dir.Write("comp.txt", std::string("HeaderVersion = 100\nRequiredToolVersion = 191\nChipType = 0\nCompression = 3\n"));
    for (const char* name : {"v192", "none", "comp"})
        ASSERT_EQ(RunProgram({kXbitool, "build", std::string(name) + ".txt", std::string(name) + ".xbi"},
                             dir.Path()).exitCode, 0);
    Bytes damaged = xbiw::HeaderBuilder().Raw(kXbiHeaderVersion, {1, 0}).Build();
    damaged.resize(damaged.size() - 3);
    dir.Write("damaged.xbi", damaged);

    MsgSetDefaultLanguage();
    struct Case {
        const char* argument;
        int exitCode;
        std::string text;
    } cases[] = {
        {"damaged.xbi", 210, MsgText(55)},
        {"v192", 221, MsgText(12)}, // ".XBI" is added
        {"none.xbi", 221, MsgText(12)},
        {"comp.xbi", 241, MsgText(89)}, // exit code 401
        {"missing.xbi", 220, "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const ProgramResult r = RunProgram({kTavo, c.argument}, dir.Path(), {kAnyPort});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    }
}

} // namespace
