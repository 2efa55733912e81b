// The image reader: finding the image, handing the data area out block by block, checking
// records, and the update-software files made of records alone.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "console/trace.h"
#include "test_files.h"
#include "progstate/progstate.h"
#include "xbi/xbifile.h"
#include "xbi/xbiheader.h"
#include "xbiwriter.h"

using xbiw::Bytes;

namespace {

Bytes Payload(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
    return p;
}

Bytes Header() { return xbiw::HeaderBuilder().Raw(kXbiHeaderVersion, {1, 0}).Build(); }

Bytes Image(const Bytes& data) {
    Bytes image = Header();
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

struct Progress {
    static inline std::vector<std::pair<uint32_t, uint32_t>> calls;
    static void Record(uint32_t total, uint32_t position) { calls.emplace_back(total, position); }
};

struct Traced {
    uint16_t code;
    int first;
};
std::vector<Traced> g_traced;
void AddressHook(uint16_t code, const char* format, unsigned level, ...);

class XbiFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgramState();
        Progress::calls.clear();
        g_traced.clear();
    }

    // Reads the whole data area in blocks of `size` bytes with `reserve`; every call's bytes
    // are appended to `delivered`. Returns the result of the last call.
    int16_t ReadAll(const std::string& file, uint16_t size, uint16_t reserve, Bytes& delivered,
                    uint32_t& records, int& calls, XbiProgress progress = nullptr) {
        std::vector<uint8_t> buffer(size);
        uint16_t more = 1;
        records = 0;
        calls = 0;
        while (more) {
            uint16_t bytes = 0, count = 0;
            const int16_t r = ReadDataBlock(&more, &bytes, &count, file.c_str(), buffer.data(), size,
                                            reserve, progress);
            ++calls;
            delivered.insert(delivered.end(), buffer.begin(), buffer.begin() + bytes);
            records += count;
            if (r != 0) return r;
            if (calls > 10000) return 99;
        }
        return 0;
    }

    TempDir dir;
};

TEST_F(XbiFileTest, ReadKennung) {
    const Bytes image = Image(xbiw::MakeRecords(Payload(100), 0x1000));
    struct Case {
        const char* name;
        Bytes bytes;
        int16_t result;
        uint16_t embedded;
    } cases[] = {
        {"plain image file", image, 0, 0},
        {"appended image", xbiw::AppendImage(Bytes(50, 1), image), 0, 1},
        {"plain file ending in the identifier", [] {
             Bytes b(29, 0);
             std::memcpy(b.data() + 20, kXbiKennung, 9);
             return b;
         }(), 0, 1},
        {"eight bytes", Bytes(8, 'H'), 2, 0},
        {"identifier only", Bytes(kXbiKennung, kXbiKennung + 9), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t embedded = 7;
        EXPECT_EQ(ReadKennung(dir.Write("k.bin", c.bytes).c_str(), &embedded), c.result);
        if (c.result == 0) {
            EXPECT_EQ(embedded, c.embedded);
        }
    }
    EXPECT_STREQ(GetLastErrorText(), "\nfseek meldet den Fehler -1");

    uint16_t embedded = 0;
    const std::string missing = dir.File("missing.exe");
    EXPECT_EQ(ReadKennung(missing.c_str(), &embedded), 1);
    EXPECT_EQ(GetLastErrorText(), "\nDas File " + missing + " konnte nicht geoeffnet werden!");
    EXPECT_EQ(OpenForRead(missing.c_str()), nullptr);
    EXPECT_EQ(GetLastErrorText(), "\naccess: Das File " + missing + " wurde nicht gefunden!");
    // A directory exists and may be read, but does not open as a file.
    const std::string directory = dir.File("sub");
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    EXPECT_EQ(OpenForRead(directory.c_str()), nullptr);
    EXPECT_EQ(GetLastErrorText(), "\nDas File " + directory + " konnte nicht geoeffnet werden!");
}

TEST_F(XbiFileTest, FileInfoOfPlainAndAppendedImages) {
    const Bytes data = xbiw::MakeRecords(Payload(300), 0x200000);
    const Bytes image = Image(data);
    ASSERT_EQ(InitFileInfo(dir.Write("plain.xbi", image).c_str()), 0);
    XbiFileInfo info = GetXbiFileInfo();
    EXPECT_EQ(info.Valid, 1);
    EXPECT_EQ(info.Embedded, 0);
    EXPECT_EQ(info.FileSize, image.size());
    EXPECT_EQ(info.HeaderLength, Header().size());
    EXPECT_EQ(info.DataStart, Header().size());
    EXPECT_EQ(info.DataEnd, image.size());
    EXPECT_EQ(info.TrailerLength, 0);

    const Bytes packed = xbiw::AppendImage(Bytes(1000, 0xCC), image);
    ASSERT_EQ(InitFileInfo(dir.Write("packed.exe", packed).c_str()), 0);
    info = GetXbiFileInfo();
    EXPECT_EQ(info.Embedded, 1);
    EXPECT_EQ(info.TrailerLength, 13);
    EXPECT_EQ(info.ImageLength, image.size());
    EXPECT_EQ(info.ImageStart, 1000u);
    EXPECT_EQ(info.DataStart, 1000u + Header().size());
    EXPECT_EQ(info.DataEnd, packed.size() - 13);

    // A failed InitFileInfo leaves the info invalid, and reading refuses with 7.
    EXPECT_EQ(InitFileInfo(dir.Write("bad.xbi", Bytes(40, 0)).c_str()), 3);
    EXPECT_EQ(GetXbiFileInfo().Valid, 0);
    std::vector<uint8_t> buffer(100);
    uint16_t more = 0, bytes = 0, count = 0;
    EXPECT_EQ(ReadDataBlock(&more, &bytes, &count, "bad.xbi", buffer.data(), 100, 70, nullptr), 7);
    EXPECT_EQ(InitFileInfo(dir.File("none.xbi").c_str()), 4);
}

// Blocks of different sizes deliver the data area exactly once, whole records only, with
// straddling records read again in the next block.
TEST_F(XbiFileTest, BlocksDeliverTheWholeDataAreaOnce) {
    const Bytes data = xbiw::MakeRecords(Payload(64 * 40 + 17), 0x200000); // 41 records
    struct Case {
        const char* name;
        bool appended;
        uint16_t size;
        uint16_t reserve;
        int calls; // blocks it takes
    } cases[] = {
        {"buffer holds everything", false, 60000, 70, 1},
        {"plain, small blocks", false, 500, 70, 6},
        {"appended, small blocks", true, 500, 70, 6},
        {"appended, exactly data and trailer", true, static_cast<uint16_t>(data.size() + 13), 70, 1},
        {"plain, block of one record and the reserve", false, 139, 70, 40},
        {"plain, no reserve", false, 200, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XbiReaderReset();
        const Bytes file = c.appended ? xbiw::AppendImage(Bytes(77, 0x11), Image(data)) : Image(data);
        const std::string name = dir.Write("blocks.bin", file);
        ASSERT_EQ(InitFileInfo(name.c_str()), 0);
        Bytes delivered;
        uint32_t records = 0;
        int calls = 0;
        ASSERT_EQ(ReadAll(name, c.size, c.reserve, delivered, records, calls), 0);
        EXPECT_EQ(delivered, data);
        EXPECT_EQ(records, 41u);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(GetDataPosition(), 0u);
        EXPECT_EQ(GetLastPercentage(), 0);
    }
}

TEST_F(XbiFileTest, ProgressRisesToTheEndAndASecondPassStartsAgain) {
    const Bytes data = xbiw::MakeRecords(Payload(64 * 100), 0);
    const std::string name = dir.Write("p.xbi", Image(data));
    ASSERT_EQ(InitFileInfo(name.c_str()), 0);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        Progress::calls.clear();
        Bytes delivered;
        uint32_t records = 0;
        int calls = 0;
        ASSERT_EQ(ReadAll(name, 1000, 70, delivered, records, calls, Progress::Record), 0);
        EXPECT_EQ(delivered, data);
        ASSERT_GE(Progress::calls.size(), 100u); // one per percent, and the last block's
        for (size_t i = 1; i < Progress::calls.size(); ++i) {
            EXPECT_EQ(Progress::calls[i].first, data.size());
            EXPECT_GE(Progress::calls[i].second, Progress::calls[i - 1].second);
        }
        EXPECT_EQ(Progress::calls.back().second, data.size());
    }
}

TEST_F(XbiFileTest, EmptyDataAreaGivesAnEmptyLastBlock) {
    for (bool appended : {false, true}) {
        SCOPED_TRACE(appended);
        XbiReaderReset();
        const std::string name =
            dir.Write("e.bin", appended ? xbiw::AppendImage(Bytes(10, 2), Header()) : Header());
        ASSERT_EQ(InitFileInfo(name.c_str()), 0);
        std::vector<uint8_t> buffer(1000);
        uint16_t more = 1, bytes = 9, count = 9;
        EXPECT_EQ(ReadDataBlock(&more, &bytes, &count, name.c_str(), buffer.data(), 1000, 70, Progress::Record), 0);
        EXPECT_EQ(more, 0);
        EXPECT_EQ(bytes, 0);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(XbiFileTest, DamagedDataNamesTheOffsetOfTheBadRecord) {
    const Bytes data = xbiw::MakeRecords(Payload(64 * 30), 0x100000); // 30 records of 69 bytes
    Bytes badCheck = data;
    badCheck[69 * 20 + 68] ^= 0x01; // record 20's check byte
    Bytes badData = data;
    badData[69 * 3 + 10] ^= 0x80;   // a data byte of record 3
    Bytes partial = data;
    partial.resize(data.size() - 30); // the last record cut short
    Bytes hugeCount = data;
    hugeCount[69 * 29 + 3] = 200;    // the last record claims 200 bytes

    struct Case {
        const char* name;
        Bytes data;
        uint16_t size;
        uint32_t offset;
    } cases[] = {
        {"wrong check byte in the middle of a later block", badCheck, 1000, 69 * 20},
        {"wrong data byte in the first block", badData, 60000, 69 * 3},
        {"partial last record", partial, 1000, 69 * 29},
        {"count byte reaching past the end", hugeCount, 60000, 69 * 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XbiReaderReset();
        const std::string name = dir.Write("d.xbi", Image(c.data));
        ASSERT_EQ(InitFileInfo(name.c_str()), 0);
        Bytes delivered;
        uint32_t records = 0;
        int calls = 0;
        ASSERT_EQ(ReadAll(name, c.size, 70, delivered, records, calls), 5);
        EXPECT_EQ(GetDataPosition(), c.offset);
        EXPECT_EQ(delivered.size(), c.offset); // good records in front of it, nothing more
        EXPECT_EQ(Bytes(delivered.begin(), delivered.end()), Bytes(data.begin(), data.begin() + c.offset));
        EXPECT_EQ(GetLastErrorText(),
                  "\nDie Datei ist ab Daten-Byte " + std::to_string(c.offset) + " zerstoert!");
    }
}

TEST_F(XbiFileTest, CheckDataRecord) {
    const Bytes good = xbiw::MakeRecord(0x123456, Payload(10));
    EXPECT_EQ(CheckDataRecord(good.data(), static_cast<uint32_t>(good.size())), 15);
    Bytes bad = good;
    bad[0] ^= 4;
    EXPECT_EQ(CheckDataRecord(bad.data(), static_cast<uint32_t>(bad.size())), 0);
    EXPECT_EQ(CheckDataRecord(good.data(), 14), 0); // one byte short of what it announces
    EXPECT_EQ(CheckDataRecord(good.data(), 3), 0);
    const Bytes empty = xbiw::MakeRecord(0, {});
    EXPECT_EQ(CheckDataRecord(empty.data(), 5), 5);
    // Every length, and a flipped bit in every byte of it, the check byte included.
    for (uint32_t n = 0; n <= 64; ++n) {
        SCOPED_TRACE(n);
        const Bytes record = xbiw::MakeRecord(0xFEDCBA, Payload(n));
        ASSERT_EQ(CheckDataRecord(record.data(), static_cast<uint32_t>(record.size())), n + 5);
        for (size_t i = 0; i < record.size(); ++i) {
            if (i == 3) continue; // the count byte: another length, judged above
            Bytes flipped = record;
            flipped[i] ^= static_cast<uint8_t>(1u << (i % 8));
            EXPECT_EQ(CheckDataRecord(flipped.data(), static_cast<uint32_t>(flipped.size())), 0) << "byte " << i;
        }
    }
}

void AddressHook(uint16_t code, const char* format, unsigned level, ...) {
    (void)format;
    va_list args;
    va_start(args, level);
    const int first = va_arg(args, int); // the first address byte, or the bytes read
    va_end(args);
    g_traced.push_back({code, code == TP_XBI_RECORD_OK ? first : -1});
}

TEST_F(XbiFileTest, TraceHookGetsTheRecordsAndNoneKeepsIt) {
    SetTraceHook(AddressHook);
    SetTraceHook(nullptr); // keeps AddressHook
    const Bytes data = xbiw::MakeRecords(Payload(128), 0xAB0000);
    const std::string name = dir.Write("t.xbi", Image(data));
    ASSERT_EQ(InitFileInfo(name.c_str()), 0);
    Bytes delivered;
    uint32_t records = 0;
    int calls = 0;
    ASSERT_EQ(ReadAll(name, 1000, 70, delivered, records, calls), 0);
    int blockReads = 0, goodRecords = 0;
    for (const Traced& t : g_traced) {
        if (t.code == TP_XBI_BLOCK_READ) ++blockReads;
        if (t.code == TP_XBI_RECORD_OK) {
            ++goodRecords;
            EXPECT_EQ(t.first, 0xAB);
        }
    }
    EXPECT_EQ(blockReads, 1);
    EXPECT_EQ(goodRecords, 2);
}

TEST_F(XbiFileTest, ReadRecordFile) {
    const Bytes records = xbiw::MakeRecords(Payload(1000), 0x8000);
    Bytes damaged = records;
    damaged[69 * 5 + 4] ^= 1;
    struct Case {
        const char* name;
        Bytes file;
        uint16_t bufferExtra; // buffer size = file size + extra (may be negative)
        int16_t result;
        uint32_t bytes, count;
    } cases[] = {
        {"whole file", records, 70, 0, static_cast<uint32_t>(records.size()), 16},
        {"buffer exactly the file", records, 0, 0, static_cast<uint32_t>(records.size()), 16},
        {"damaged record", damaged, 70, 3, 69 * 5, 5},
        {"file larger than the buffer", records, static_cast<uint16_t>(-100), 3, 69 * 14, 14},
        {"file larger than the buffer, cut at a record", records, static_cast<uint16_t>(-114), 3, 69 * 14, 14},
        {"partial last record", Bytes(records.begin(), records.end() - 3), 70, 3, 69 * 15, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = dir.Write("tsw.bin", c.file);
        std::vector<uint8_t> buffer(c.file.size() + 70);
        uint32_t bytes = 0, count = 0;
        const auto size = static_cast<uint16_t>(c.file.size() + c.bufferExtra);
        EXPECT_EQ(ReadRecordFile(&bytes, &count, buffer.data(), size, 70, name.c_str()), c.result);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(count, c.count);
        if (c.result == 3) {
            EXPECT_EQ(GetLastErrorText(), "\nDie Datei ist ab Daten-Byte " + std::to_string(c.bytes) + " zerstoert!");
        }
    }
    uint32_t bytes = 0, count = 0;
    uint8_t buffer[10];
    EXPECT_EQ(ReadRecordFile(&bytes, &count, buffer, 10, 70, dir.File("none.bin").c_str()), 1);
}

} // namespace
