// Decoding XBI headers: element types, both scrambling forms, damaged frames and the
// results and texts of the header reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_files.h"
#include "progstate/progstate.h"
#include "xbi/xbifile.h"
#include "xbi/xbiheader.h"
#include "xbiwriter.h"

using xbiw::Bytes;
using xbiw::HeaderBuilder;

namespace {

// The key stream written out independently of the reader: the zero byte, then the key
// backwards.
Bytes KeyStream(size_t count) {
    const std::string key = "TAVO XBI header scramble key 1";
    Bytes stream;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i % 31;
        stream.push_back(at == 0 ? 0 : static_cast<uint8_t>(key[30 - at]));
    }
    return stream;
}

Bytes Appended(const Bytes& image) { return xbiw::AppendImage(Bytes(100, 0x90), image); }

class XbiHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgramState();
        InitHeaderRecord(&header);
    }
    void TearDown() override { FreeHeaderLists(&header); }

    int16_t Read(const Bytes& image, const std::string& name = "image.xbi") {
        const std::string file = dir.Write(name, image);
        FreeHeaderLists(&header);
        return ReadXbiHeader(&length, &header, file.c_str());
    }

    TempDir dir;
    XbiHeader header{};
    uint32_t length = 0;
};

TEST_F(XbiHeaderTest, HeaderOfSignatureAndEndOnlyHasLength37AndAllDefaults) {
    ASSERT_EQ(Read(HeaderBuilder().Build()), 0);
    EXPECT_EQ(length, 37u);
    EXPECT_EQ(header.RequiredToolVersion, 9999);
    EXPECT_EQ(header.SplitId, 0xFFFFFFFFu);
    EXPECT_EQ(header.SplitIdAddress, 0x0007FFE0u);
    EXPECT_EQ(header.AlignmentType, 1);
    EXPECT_EQ(header.CompByte1, 2);
    EXPECT_EQ(header.CompByte2, 2);
    EXPECT_EQ(header.HeaderVersion, 0);
    EXPECT_EQ(header.ChipType, 0);
    EXPECT_STREQ(header.SwDate, "");
    EXPECT_STREQ(header.MobileName, "");
    EXPECT_EQ(header.LocaterList, nullptr);
    EXPECT_EQ(header.LibInfoList, nullptr);
    EXPECT_EQ(header.SwInfoText, nullptr);
}

TEST_F(XbiHeaderTest, KeyStreamStartsWithTheZeroByteAndRunsBackwardsThroughTheKey) {
    Bytes plain(70);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>('A' + i % 26);
    Bytes current = plain, old = plain;
    Descramble(current.data(), static_cast<uint16_t>(current.size()));
    DescrambleOld(old.data(), static_cast<uint16_t>(old.size()));
    const Bytes stream = KeyStream(plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(current[i], plain[i] ^ stream[i]) << i;
        EXPECT_EQ(old[i], i < 35 ? plain[i] ^ stream[i] : plain[i]) << i;
    }
    // 17 bytes in the old form: bytes 0 to 8 only.
    Bytes date(17, 0x55);
    DescrambleOld(date.data(), 17);
    EXPECT_NE(date[8], 0x55);
    EXPECT_EQ(date[9], 0x55);
}

// A header version decides the form of the texts marked "by version": below 95, or without a
// version, they are read in a second pass with the old form; the "current" types never change.
TEST_F(XbiHeaderTest, HeaderVersionSelectsTheScramblingForm) {
    struct Case {
        const char* name;
        bool hasVersion;
        uint8_t major, minor;
        bool oldForm;
    } cases[] = {
        {"no version", false, 0, 0, true},
        {"0.94", true, 0, 94, true},
        {"0.95", true, 0, 95, false},
        {"1.00", true, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderBuilder b;
        if (c.hasVersion) b.Raw(kXbiHeaderVersion, {c.major, c.minor});
        b.Scrambled(kXbiMobileName, "S25 mobile phone", c.oldForm)
            .DateTime(kXbiSwDateTime, "12.05.99", "14:30:00", c.oldForm)
            .Scrambled(kXbiText61, "curr61", false)
            .DateTime(kXbiBaseSwDateTime, "01.02.98", "08:15:00", false)
            .Scrambled(kXbiLibInfo1, "library text", false)
            .Raw(kXbiLocater, {0, 0x20, 0, 0, 0, 0x3F, 0xFF, 0xFF});
        ASSERT_EQ(Read(b.Build()), 0);
        EXPECT_STREQ(header.MobileName, "S25 mobile phone");
        EXPECT_STREQ(header.SwDate, "12.05.99");
        EXPECT_STREQ(header.SwTime, "14:30:00");
        EXPECT_STREQ(header.Text61, "curr61");
        EXPECT_STREQ(header.BaseSwDate, "01.02.98");
        EXPECT_STREQ(header.BaseSwTime, "08:15:00");
        ASSERT_NE(header.LibInfoList, nullptr);
        EXPECT_EQ(std::string(header.LibInfoList->Text1), "library text");
        // The second pass starts afresh: one entry, not two.
        ASSERT_NE(header.LocaterList, nullptr);
        EXPECT_EQ(header.LocaterList->Next, nullptr);
        EXPECT_EQ(header.LibInfoList->Next, nullptr);
        EXPECT_EQ(length, b.Build().size());
        EXPECT_EQ(header.HeaderVersion, c.major * 100 + c.minor);
    }
}

TEST_F(XbiHeaderTest, TextsInTheWrongFormDoNotDecode) {
    // Old-form text under version 1.00 (one pass, current form) comes out wrong.
    HeaderBuilder b;
    b.Raw(kXbiHeaderVersion, {1, 0}).Scrambled(kXbiMobileName, "S25 mobile phone", true);
    ASSERT_EQ(Read(b.Build()), 0);
    EXPECT_STRNE(header.MobileName, "S25 mobile phone");
}

TEST_F(XbiHeaderTest, DamagedFramesAndSignaturesGiveMinusOne) {
    const Bytes good = xbiw::EncodeElement(kXbiSvn, {0, 7});
    Bytes wrongCheck = xbiw::EncodeElement(kXbiSvn, {0, 7});
    wrongCheck[7] = static_cast<uint8_t>(wrongCheck[7] ^ 1);
    Bytes wrongSync = xbiw::EncodeElement(kXbiSvn, {0, 7});
    wrongSync[2] = 0xFD;
    Bytes l65 = {0xFF, 0xFF, 0xFE, 65, kXbiText22};
    l65.resize(l65.size() + 65, 0x20);
    Bytes l0 = {0xFF, 0xFF, 0xFE, 0, kXbiSvn, 0xFE};
    Bytes truncated(good.begin(), good.end() - 2);

    struct Case {
        const char* name;
        Bytes image;
    } cases[] = {
        {"wrong check byte", HeaderBuilder().Frame(wrongCheck).Build()},
        {"sync bytes FF FF FD", HeaderBuilder().Frame(wrongSync).Build()},
        {"L = 65", HeaderBuilder().Frame(l65).Build()},
        {"L = 0", HeaderBuilder().Frame(l0).Build()},
        {"file ends inside an element", [&] {
             Bytes b = HeaderBuilder().Build();
             b.resize(31);
             b.insert(b.end(), truncated.begin(), truncated.end());
             return b;
         }()},
        {"no end element", [&] {
             Bytes b = HeaderBuilder().Frame(good).Build();
             b.resize(b.size() - 6);
             return b;
         }()},
        {"signature misspelt", [&] {
             Bytes b = HeaderBuilder().Build();
             b[0] = 'h';
             return b;
         }()},
        {"no 0x1A", [&] {
             Bytes b = HeaderBuilder().Build();
             b[30] = 0x1B;
             return b;
         }()},
        {"file shorter than the signature", Bytes(kXbiSignature, kXbiSignature + 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.image), -1);
    }
}

TEST_F(XbiHeaderTest, UnknownElementIsSkippedButCounted) {
    const Bytes unknown = xbiw::EncodeElement(30, Bytes(10, 0xAB));
    ASSERT_EQ(Read(HeaderBuilder().Raw(kXbiHeaderVersion, {1, 0}).Frame(unknown).Raw(kXbiSvn, {1, 2}).Build()), 0);
    EXPECT_EQ(length, 37u + 8 + 16 + 8);
    EXPECT_EQ(header.Svn, 0x0102);
}

TEST_F(XbiHeaderTest, SoftwareInformationBeyondTheAnnouncedSizeIsDropped) {
    HeaderBuilder b;
    b.Raw(kXbiHeaderVersion, {1, 0})
        .Raw(kXbiSwInfoSize, xbiw::Be32(5))
        .Scrambled(kXbiSwInfoData, "abc", false)
        .Scrambled(kXbiSwInfoData, "defg", false) // would make 7
        .Scrambled(kXbiSwInfoData, "de", false)
        .Raw(kXbiSwInfoEnd, {});
    ASSERT_EQ(Read(b.Build()), 0);
    EXPECT_EQ(header.SwInfoLength, 5u);
    ASSERT_NE(header.SwInfoText, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header.SwInfoText), 5), "abcde");
}

// An announcement above 65535 bytes keeps the first 65535; what comes beyond is dropped.
TEST_F(XbiHeaderTest, SoftwareInformationIsLimitedTo65535Bytes) {
    HeaderBuilder b;
    b.Raw(kXbiHeaderVersion, {1, 0}).Raw(kXbiSwInfoSize, xbiw::Be32(70000));
    std::string expected;
    auto piece = [&](size_t size, char c) {
        const std::string text(size, c);
        b.Scrambled(kXbiSwInfoData, text, false);
        return text;
    };
    for (int i = 0; i < 1040; ++i) expected += piece(63, static_cast<char>('a' + i % 26)); // 65520 bytes
    expected += piece(15, 'Z');                                                            // 65535
    piece(1, '!');                                                                         // one too many
    b.Raw(kXbiSwInfoEnd, {});
    ASSERT_EQ(Read(b.Build()), 0);
    ASSERT_EQ(header.SwInfoLength, 65535u);
    ASSERT_NE(header.SwInfoText, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header.SwInfoText), 65535), expected);
    EXPECT_EQ(header.SwInfoText[65535], 0);
}

TEST_F(XbiHeaderTest, SoftwareInformationWithoutAnnouncementIsDropped) {
    HeaderBuilder b;
    b.Raw(kXbiHeaderVersion, {1, 0}).Scrambled(kXbiSwInfoData, "abc", false).Raw(kXbiSwInfoEnd, {});
    ASSERT_EQ(Read(b.Build()), 0);
    EXPECT_EQ(header.SwInfoLength, 0u);
    EXPECT_EQ(header.SwInfoText, nullptr);
}

TEST_F(XbiHeaderTest, AdditionalMapInfo) {
    struct Case {
        const char* name;
        uint16_t size;
        std::vector<Bytes> chunks;
        bool withEnd;
        int16_t result;
        uint16_t complete;
    } cases[] = {
        {"complete in two pieces", 5, {{1, 2, 3}, {4, 5}}, true, 0, 1},
        {"complete without end element", 2, {{1, 2}}, false, 0, 0},
        {"more than announced", 3, {{1, 2}, {3, 4}}, true, 7, 0},
        {"end element too early", 4, {{1, 2}}, true, 7, 0},
        {"data without a size", 0, {{1}}, true, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderBuilder b;
        b.Raw(kXbiHeaderVersion, {1, 0});
        if (c.size) b.Raw(kXbiAddMapInfoSize, xbiw::Be16(c.size));
        for (const Bytes& chunk : c.chunks) b.Raw(kXbiAddMapInfoData, chunk);
        if (c.withEnd) b.Raw(kXbiAddMapInfoEnd, {});
        XbiReaderReset();
        ASSERT_EQ(Read(b.Build()), c.result);
        EXPECT_EQ(header.AddMapInfoComplete, c.complete);
        if (c.result == 7) {
            EXPECT_STREQ(GetLastErrorText(), "\nMehr Mapinfo in XBI-Header als angegeben !");
        } else {
            ASSERT_NE(header.AddMapInfo, nullptr);
            EXPECT_EQ(header.AddMapInfoSize, c.size);
            Bytes all;
            for (const Bytes& chunk : c.chunks) all.insert(all.end(), chunk.begin(), chunk.end());
            EXPECT_EQ(Bytes(header.AddMapInfo, header.AddMapInfo + c.size), all);
        }
    }
}

TEST_F(XbiHeaderTest, ListsKeepTheOrderOfTheElements) {
    HeaderBuilder b;
    b.Raw(kXbiHeaderVersion, {1, 0})
        .Raw(kXbiLocater, {0x00, 0x20, 0x00, 0x00, 0x00, 0x3F, 0xFF, 0xFF})
        .Raw(kXbiLocater, {0x00, 0x40, 0x00, 0x00, 0x00, 0x4F, 0xFF, 0xFF})
        .Raw(kXbiLocaterWord, {0, 1, 0, 2, 0, 3, 0, 4})
        .Raw(kXbiLocaterWord, {0, 5, 0, 6, 0, 7, 0, 8})
        .Raw(kXbiLocaterWordListEnd, {});
    ASSERT_EQ(Read(b.Build()), 0);
    ASSERT_NE(header.LocaterList, nullptr);
    EXPECT_EQ(header.LocaterList->Value1, 0x200000u);
    EXPECT_EQ(header.LocaterList->Value2, 0x3FFFFFu);
    ASSERT_NE(header.LocaterList->Next, nullptr);
    EXPECT_EQ(header.LocaterList->Next->Value1, 0x400000u);
    EXPECT_EQ(header.LocaterList->Next->Value2, 0x4FFFFFu);
    EXPECT_EQ(header.LocaterList->Next->Next, nullptr);
    ASSERT_NE(header.LocaterWordList, nullptr);
    EXPECT_EQ(header.LocaterWordList->Words[3], 4);
    ASSERT_NE(header.LocaterWordList->Next, nullptr);
    EXPECT_EQ(header.LocaterWordList->Next->Words[0], 5);
}

TEST_F(XbiHeaderTest, LocaterWordsWithoutTheirEndElementAreNotKept) {
    ASSERT_EQ(Read(HeaderBuilder().Raw(kXbiHeaderVersion, {1, 0}).Raw(kXbiLocaterWord, {0, 1, 0, 2, 0, 3, 0, 4}).Build()), 0);
    EXPECT_EQ(header.LocaterWordList, nullptr); // and nothing leaks (sanitizer build)
}

TEST_F(XbiHeaderTest, LibraryInformation) {
    const std::string long1(50, 'x'), long2(40, 'y');
    HeaderBuilder b;
    b.Raw(kXbiHeaderVersion, {1, 0})
        .Scrambled(kXbiLibInfo2, "orphan", false) // no entry yet: ignored
        .Scrambled(kXbiLibInfo1, "first", false)
        .Scrambled(kXbiLibInfo2, "second", false)
        .Scrambled(kXbiLibInfo1, long1, false)
        .Scrambled(kXbiLibInfo2, long2, false);
    ASSERT_EQ(Read(b.Build()), 0);
    const LibInfoEntry* e = header.LibInfoList;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->Text1, strnlen(e->Text1, 48)), "first");
    EXPECT_EQ(std::string(e->Text2, strnlen(e->Text2, 32)), "second");
    ASSERT_NE(e->Next, nullptr);
    e = e->Next;
    EXPECT_EQ(std::string(e->Text1, 48), std::string(48, 'x'));
    EXPECT_EQ(std::string(e->Text2, 32), std::string(32, 'y'));
    EXPECT_EQ(e->Next, nullptr);
}

TEST_F(XbiHeaderTest, OversizedAndShortElementsStayWithinTheirFields) {
    HeaderBuilder b;
    b.Raw(kXbiHeaderVersion, {1, 0})
        .Scrambled(kXbiMobileName, "ABCDEFGHIJKLMNOPQRST", false) // 20 for 16
        .Scrambled(kXbiText23, "123456789", false)               // 9 for 8
        .Raw(kXbiValue27, {0xAA, 0xBB})                          // 2 of 4 bytes
        .Raw(kXbiSplitId, {0, 0x07, 0xFF, 0xE0, 0x12})            // 5 of 8 bytes
        .DateTime(kXbiSwDateTime, "12.05.99", "14:30:00", false);
    ASSERT_EQ(Read(b.Build()), 0);
    EXPECT_STREQ(header.MobileName, "ABCDEFGHIJKLMNOP");
    EXPECT_STREQ(header.Text23, "12345678");
    EXPECT_EQ(header.Value27, 0xAABB0000u);
    EXPECT_EQ(header.SplitIdAddress, 0x0007FFE0u);
    EXPECT_EQ(header.SplitId, 0x12000000u);
    EXPECT_STREQ(header.SwDate, "12.05.99");
}

TEST_F(XbiHeaderTest, NumberElementsAreBigEndianAtTheirPlaces) {
    HeaderBuilder b;
    b.Raw(kXbiHeaderVersion, {1, 2})
        .Raw(kXbiRequiredToolVersion, {1, 91})
        .Raw(kXbiSplitValues, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4})
        .Raw(kXbiCompParams, {0x00, 0x11, 0x00, 0x22, 0x33, 0x44, 0x00, 0x55, 0x00, 0x66, 0x00, 0x77})
        .Raw(kXbiStampAddress, {0x00, 0x12, 0x34, 0x56})
        .Raw(kXbiChipType, {5})
        .Raw(kXbiCompression, {3})
        .Raw(kXbiAlignmentType, {0x01, 0x02});
    ASSERT_EQ(Read(b.Build()), 0);
    EXPECT_EQ(header.HeaderVersion, 102);
    EXPECT_EQ(header.RequiredToolVersion, 191);
    EXPECT_EQ(header.SplitValue1, 1u);
    EXPECT_EQ(header.SplitValue2, 2u);
    EXPECT_EQ(header.SplitValue3, 3u);
    EXPECT_EQ(header.SplitValue4, 4u);
    EXPECT_EQ(header.CompWord1, 0x11);
    EXPECT_EQ(header.CompWord2, 0x22);
    EXPECT_EQ(header.CompByte1, 0x33);
    EXPECT_EQ(header.CompByte2, 0x44);
    EXPECT_EQ(header.CompWord3, 0x55);
    EXPECT_EQ(header.CompWord4, 0x66);
    EXPECT_EQ(header.CompWord5, 0x77);
    EXPECT_EQ(header.StampAddress, 0x123456u);
    EXPECT_EQ(header.ChipType, 5);
    EXPECT_EQ(header.Compression, 3);
    EXPECT_EQ(header.AlignmentType, 0x0102);
}

TEST_F(XbiHeaderTest, AppendedImages) {
    const Bytes image = HeaderBuilder().Raw(kXbiHeaderVersion, {1, 0}).Raw(kXbiSvn, {0, 9}).Build();
    ASSERT_EQ(Read(Appended(image)), 0);
    EXPECT_EQ(header.Svn, 9);
    EXPECT_EQ(length, image.size());

    // A stored length beyond the space in front of the trailer: the seek fails.
    Bytes tooLong = Appended(image);
    tooLong[tooLong.size() - 13] = 0x7F;
    ASSERT_EQ(Read(tooLong), 4);
    EXPECT_STREQ(GetLastErrorText(), "\nfseek-Error!");

    // A length of 0 puts the header onto the trailer.
    Bytes zero = Appended(image);
    for (size_t i = zero.size() - 13; i < zero.size() - 9; ++i) zero[i] = 0;
    EXPECT_EQ(Read(zero), -1);
}

TEST_F(XbiHeaderTest, MissingFileFailsInTheIdentifierLookup) {
    ASSERT_EQ(ReadXbiHeader(&length, &header, dir.File("none.xbi").c_str()), 6);
    EXPECT_STREQ(GetLastErrorText(), "\nReadKennung gibt Fehler1zurueck!");
}

} // namespace
