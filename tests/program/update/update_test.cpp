// The built-in update programs and their catalogue, the choice of the update software, the
// data check of the image and the date stamp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "phonesim_process.h"
#include "run_tavo.h"
#include "test_image.h"

#include "console/messages.h"
#include "images/update_software.h"
#include "lesen/catalogue.h"
#include "lesen/dateien.h"
#include "memman/memory.h"
#include "options/options.h"
#include "progstate/progstate.h"
#include "report/report.h"
#include "tavoini/settings.h"
#include "update/completion.h"
#include "update/transfer.h"
#include "vpc/vpc.h"
#include "xbi/xbifile.h"

namespace updatetest {
namespace {

namespace fs = std::filesystem;

class Update : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        vpc::ResetForTests();
        ResetProgramState();
        ResetImageBuffers();
        MsgSetLanguage(1);
    }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = (scratch_.Dir() / name).string();
        EXPECT_TRUE(xbiw::WriteWholeFile(path, bytes));
        return path;
    }
    tavo_test::Scratch scratch_;
};

// The programs are data records a phone can take: each record's check byte is right, the
// counts and lengths are the table's, the first record starts with the tag and a NUL, and the
// build date and time lie behind the records.
TEST_F(Update, BuiltInProgramsAreTheirTablesRecords) {
    for (int i = 0; i < kUpdateProgramCount; ++i) {
        const UpdateProgram& p = kUpdatePrograms[i];
        const uint8_t* image = UpdateProgramImage(i);
        uint32_t at = 0, records = 0;
        while (at < p.length) {
            const uint16_t n = CheckDataRecord(image + at, p.length - at);
            ASSERT_NE(n, 0) << p.entry << " record " << records;
            if (at + n < p.length) {
                EXPECT_EQ(n, 69) << p.entry;
            }
            at += n;
            ++records;
        }
        EXPECT_EQ(at, p.length) << p.entry;
        EXPECT_EQ(records, p.records) << p.entry;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image + 4)), p.tag);
        EXPECT_STREQ(reinterpret_cast<const char*>(image + UpdateProgramDateOffset(i)), p.date);
        EXPECT_STREQ(reinterpret_cast<const char*>(image + UpdateProgramTimeOffset(i)), p.time);
        EXPECT_EQ(UpdateProgramDateOffset(i) % 2, 0u);
        EXPECT_GE(UpdateProgramDateOffset(i), p.length);
    }
}

struct Choice {
    uint16_t asic, chipType;
    const char* catalogueWords; // the catalogue line of the program, nullptr: none
    const char* refusal;        // what goes to standard error
};

// The catalogue line names the version and date of exactly the program the transfer sends.
TEST_F(Update, TableChoiceMatchesItsCatalogueLine) {
    const Choice choices[] = {
        {0, 0, "V1...3 Orlen", ""},
        {1, 0, "V1...3 Vessa", ""},
        {1, 1, "V4 Vessa", ""},
        {1, 2, "V4 Vessa", ""},
        {1, 3, "E-Tarn Vessa", ""},
        {1, 4, "E-Tarn Vessa", ""},
        {1, 5, "E-Tarn-Plus Vessa", ""},
        {0, 1, nullptr, "Orlen-ASIC with V4 not longer supported \n"},
        {0, 2, nullptr, "Orlen-ASIC with V4 not longer supported \n"},
        {0, 3, nullptr, "Orlen-ASIC with ETarn not supported \n"},
        {0, 4, nullptr, "Orlen-ASIC with ETarn not supported \n"},
        {0, 5, nullptr, ""},
        {1, 6, nullptr, ""},
        {2, 0, nullptr, ""},
    };
    std::vector<std::string> lines;
    char line[80];
    for (int more = 1; more;) {
        more = UpdateSoftwareCatalogueLine(line, sizeof line);
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 5u);
    for (const Choice& c : choices) {
        UpdateSoftwareDescriptor d{};
        testing::internal::CaptureStderr();
        BuiltInUpdateSoftware(&d, c.asic, c.chipType);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.refusal) << c.asic << "/" << c.chipType;
        if (c.catalogueWords == nullptr) {
            EXPECT_EQ(d.data, nullptr);
            EXPECT_EQ(d.length, 0u);
            EXPECT_EQ(d.records, 0u);
            continue;
        }
        ASSERT_NE(d.data, nullptr);
        const std::string tag(reinterpret_cast<const char*>(d.data + 4)); // "TSW B 1.33"
        const std::string date(reinterpret_cast<const char*>(d.data + ((d.length + 1) & ~1u)));
        std::string wanted;
        for (const std::string& l : lines)
            if (l.size() > 16 && l.substr(16) == c.catalogueWords) wanted = l;
        EXPECT_EQ(wanted, tag.substr(6) + " : " + date + " " + c.catalogueWords) << tag;
    }
}

TEST_F(Update, UpdateSoftwareFileIsReadAndChecked) {
    const Bytes records = xbiw::MakeRecords(Payload(1000, 1), 0x0400);
    std::string name = Write("own.tsw", records);
    IniSettings s{};
    IniSetDefaults(&s);
    s.TestSwName = name.data();
    s.TestSwGiven = 1;
    UpdateSoftwareDescriptor d{};
    testing::internal::CaptureStdout();
    SelectUpdateSoftware(&d, &s, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "reading the update-software\n");
    EXPECT_EQ(d.length, records.size());
    EXPECT_EQ(d.records, 16u);
    ASSERT_NE(d.data, nullptr);
    EXPECT_EQ(Bytes(d.data, d.data + d.length), records);
    EXPECT_EQ(TswBufferState(), kBufferAllocated);
}

TEST_F(Update, DamagedOrMissingUpdateSoftwareFileEndsTheRun) {
    Bytes records = xbiw::MakeRecords(Payload(1000, 1), 0x0400);
    records[69 * 3 + 10] ^= 1;
    std::string damaged = Write("bad.tsw", records);
    std::string missing = (scratch_.Dir() / "none%s%n.tsw").string();
    IniSettings s{};
    IniSetDefaults(&s);
    s.TestSwGiven = 1;
    UpdateSoftwareDescriptor d{};
    s.TestSwName = damaged.data();
    EXPECT_EXIT((dup2(2, 1), SelectUpdateSoftware(&d, &s, 0)), ::testing::ExitedWithCode(210), "error while reading TSW!");
    s.TestSwName = missing.data();
    EXPECT_EXIT((dup2(2, 1), SelectUpdateSoftware(&d, &s, 0)), ::testing::ExitedWithCode(1), "none%s%n\\.tsw not found");
    // The record reader takes at most 65535 bytes: a larger file would be sent in part.
    std::string large = Write("large.tsw", xbiw::MakeRecords(Payload(64 * 1000, 2), 0x0400));
    s.TestSwName = large.data();
    EXPECT_EXIT((dup2(2, 1), SelectUpdateSoftware(&d, &s, 0)), ::testing::ExitedWithCode(70), "large\\.tsw is too large");
}

// A short statistics record leaves the counters it does not reach at 0.
TEST_F(Update, ShortStatisticsRecord) {
    uint8_t answer[68] = {0x00, 44};
    std::memcpy(answer + 2, "01.01.9908:00:0025.12.2617:00:00", 32);
    answer[2 + 40] = 0x18;
    answer[2 + 41] = 0x89;
    answer[2 + 42] = 7;
    SetFileMode(1);
    testing::internal::CaptureStdout();
    ShowStatistics(answer);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("last programming          : date: 01.01.99, time: 08:00:00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("actual programming        : date: 25.12.26, time: 17:00:00"), std::string::npos) << out;
    EXPECT_NE(out.find("\nflash code                   : 8918"), std::string::npos) << out;
    EXPECT_NE(out.find("\nsum of update-operations     :      7"), std::string::npos) << out;
    EXPECT_NE(out.find("\nsum of erase-pulses during last erasion       :      0"), std::string::npos) << out;
    EXPECT_NE(out.find("\nsum of all update-interruptions               :      0"), std::string::npos) << out;
}

TEST_F(Update, DateStampRecord) {
    uint8_t record[kDateStampLength];
    MakeDateStamp(record, 0x3FFFE0, vpc::DateTime{2001, 3, 5, 9, 7, 3});
    EXPECT_EQ(Bytes(record, record + 4), (Bytes{0x3F, 0xFF, 0xE0, 16}));
    EXPECT_EQ(std::string(record + 4, record + 20), "05.03.0109:07:03");
    EXPECT_EQ(CheckDataRecord(record, sizeof record), kDateStampLength);
}

TestImage ImageOf(size_t records, uint32_t seed) {
    return TestImage{"HeaderVersion = 100\nSwDate = 01.01.99\n", {{0x010000, Payload(records * 64, seed)}}};
}

// The data check counts the records of images of one and of several MSW buffers, plain and
// appended to a program, and gives the buffer back.
TEST_F(Update, DataCheckCountsTheRecords) {
    for (size_t records : {1u, 868u, 869u, 2000u}) {
        const TestImage image = ImageOf(records, 7);
        for (bool packaged : {false, true}) {
            const Bytes file = packaged ? xbiw::AppendImage(Bytes(500, 0x90), image.File()) : image.File();
            const std::string path = Write("image", file);
            uint32_t count = 0, position = 0;
            EXPECT_EQ(CheckImageData(&count, &position, path.c_str(), nullptr), kCheckOk) << records;
            EXPECT_EQ(count, records) << records << (packaged ? " packaged" : " plain");
            EXPECT_EQ(position, records * 69) << records;
            EXPECT_EQ(MswBufferState(), kBufferFree);
        }
    }
}

struct Damage {
    const char* name;
    bool packaged;
    int exitCode;
    const char* message;
};

// A damaged record deep in the image (in its second MSW buffer) is found with its offset.
TEST_F(Update, DataCheckFindsADamagedRecord) {
    const TestImage image = ImageOf(1500, 8);
    Bytes file = image.File();
    const size_t header = file.size() - 1500 * 69;
    file[header + 69 * 1234 + 20] ^= 0x40;
    const std::string path = Write("damaged.xbi", file);
    uint32_t count = 0, position = 0;
    EXPECT_EQ(CheckImageData(&count, &position, path.c_str(), nullptr), kCheckDamaged);
    EXPECT_EQ(position, 69u * 1234);

    SetFileMode(1);
    EXPECT_EXIT((dup2(2, 1), ReportImageCheck(kCheckDamaged, position)), ::testing::ExitedWithCode(210),
                "data of mobile-software in block after byte 85146 are destroyed!");
    EXPECT_EXIT((dup2(2, 1), ReportImageCheck(kCheckDamaged)), ::testing::ExitedWithCode(210),
                "data of mobile-software in block after byte 85146 are destroyed!");
    SetFileMode(0);
    EXPECT_EXIT((dup2(2, 1), ReportImageCheck(kCheckDamaged, position)), ::testing::ExitedWithCode(210), "");
    EXPECT_EXIT((dup2(2, 1), ReportImageCheck(kCheckNotPrepared, 0)), ::testing::ExitedWithCode(210),
                "Error while data-check, mobile-software contains errors!");
}

// The whole program: a damaged image is refused by the data check before the update port is
// opened, so the phone never hears a byte.
TEST_F(Update, DamagedImageNeverReachesThePhone) {
    const fs::path dir = scratch_.Dir();
    TestImage image{"HeaderVersion = 100\nRequiredToolVersion = 191\nSwDate = 01.01.99\nChipType = 0\n"
                    "AsicType = 1\n",
                    {{0x010000, Payload(640, 9)}}};
    Bytes file = image.File();
    file[file.size() - 69 * 4 + 30] ^= 1;
    Write("S25.XBI", file);
    tavo_test::WriteFile(dir / "TAVO.INI", "COM = 1\nLANGUAGE = ENGLISH\n");
    testsupport::PhonesimProcess::Options off;
    off.dir = dir.string();
    off.dump = "";
    off.args = {"--start", "off"};
    testsupport::PhonesimProcess phone(off);
    const auto r = tavo_test::RunProgram(tavo_test::BinDir() / "tavo", {"S25.XBI", "/nocheck"}, dir,
                                         {{"TAVO_COM1", phone.Address()}});
    phone.Stop();
    EXPECT_EQ(r.status, 210) << r.out << r.err;
    EXPECT_NE(r.out.find("data of mobile-software in block after byte 414 are destroyed!"), std::string::npos) << r.out;
    const std::string log = phone.EventLog();
    EXPECT_EQ(log.find("\"event\":\"connect\""), std::string::npos) << log;
}

} // namespace
} // namespace updatetest
