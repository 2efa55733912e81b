// The XBI header: typed, check-summed elements behind a signature, decoded into XbiHeader.
#pragma once

#include <cstdint>

namespace vpc {
struct File;
}

inline constexpr char kXbiSignature[] = "Haldrik Mobile Phones Software"; // 30 characters
inline constexpr uint8_t kXbiSignatureEnd = 0x1A;
inline constexpr uint32_t kXbiSignatureLength = 31; // signature and 0x1A
inline constexpr uint8_t kXbiScrambleKey[] = "TAVO XBI header scramble key 1"; // 30 and a zero
inline constexpr uint16_t kXbiElementMaxLength = 64;  // L = type byte and data bytes
inline constexpr uint16_t kXbiElementOverhead = 6;    // sync bytes, L, type, check byte
inline constexpr uint16_t kXbiOldScrambleBelow = 95;  // header versions below: old scrambling
inline constexpr uint32_t kXbiSwInfoLimit = 65535;

// Element types.
enum XbiElementType : uint8_t {
    kXbiEnd = 4,
    kXbiHeaderVersion = 16,
    kXbiRequiredToolVersion = 17,
    kXbiSwDateTime = 18,
    kXbiDateTime19 = 19,
    kXbiLocaterWord = 20,
    kXbiLocaterWordListEnd = 21,
    kXbiText22 = 22,
    kXbiText23 = 23,
    kXbiLg = 26,
    kXbiValue27 = 27,
    kXbiSvn = 29,
    kXbiSwInfoData = 32,
    kXbiSwInfoEnd = 33,
    kXbiSwInfoSize = 34,
    kXbiSwSize = 35,
    kXbiValue36 = 36,
    kXbiStampAddress = 37,
    kXbiValue39 = 39,
    kXbiMobileName = 40,
    kXbiText41 = 41,
    kXbiText42 = 42,
    kXbiLibInfo1 = 45,
    kXbiLibInfo2 = 46,
    kXbiLocater = 48,
    kXbiAsicType = 49,
    kXbiWriteEnable = 50,
    kXbiValue51 = 51,
    kXbiChipType = 52,
    kXbiNoIgnitionTest = 53,
    kXbiSplitValues = 54,
    kXbiSplitId = 55,
    kXbiAlignmentType = 56,
    kXbiCompression = 57,
    kXbiCompParams = 58,
    kXbiBaseSwDateTime = 59,
    kXbiDateTime60 = 60,
    kXbiText61 = 61,
    kXbiText62 = 62,
    kXbiSwType = 64,
    kXbiAddMapInfoSize = 80,
    kXbiAddMapInfoData = 81,
    kXbiAddMapInfoEnd = 82,
};

// A flash area to erase.
struct LocaterEntry {
    uint32_t Value1;
    uint32_t Value2;
    LocaterEntry* Next;
};

struct LocaterWordEntry {
    uint16_t Words[4];
    LocaterWordEntry* Next;
};

// The texts are the element's bytes as they are, without a terminating zero.
struct LibInfoEntry {
    char Text1[48];
    char Text2[32];
    LibInfoEntry* Next;
};

struct XbiHeader {
    char SwDate[9];
    char SwTime[9];
    char Date19[9];
    char Time19[9];
    char Text23[9];
    char Text22[45];
    char Lg[17];
    uint16_t Svn;
    uint32_t Value27;
    uint32_t Value39;
    uint32_t StampAddress;
    uint16_t Value36;
    uint32_t SwSize;
    LocaterWordEntry* LocaterWordList;
    uint16_t RequiredToolVersion;
    uint16_t HeaderVersion;
    uint8_t* SwInfoText; // SwInfoLength bytes and a zero behind them
    uint32_t SwInfoLength;
    char MobileName[17];
    char Text41[17];
    char Text42[17];
    uint16_t SwType;
    LocaterEntry* LocaterList;
    LibInfoEntry* LibInfoList;
    uint16_t AsicType;
    uint16_t WriteEnable;
    uint16_t Value51;
    uint16_t ChipType;
    uint16_t NoIgnitionTest;
    uint32_t SplitValue1;
    uint32_t SplitValue2;
    uint32_t SplitValue3;
    uint32_t SplitValue4;
    uint32_t SplitId;
    uint32_t SplitIdAddress;
    uint16_t AlignmentType;
    uint16_t Compression;
    uint16_t CompWord1;
    uint16_t CompWord2;
    uint16_t CompWord3;
    uint16_t CompWord4;
    uint16_t CompWord5;
    uint16_t CompByte1;
    uint16_t CompByte2;
    char BaseSwDate[9];
    char BaseSwTime[9];
    char Date60[9];
    char Time60[9];
    char Text61[9];
    char Text62[9];
    uint16_t AddMapInfoSize;
    uint8_t* AddMapInfo;
    uint16_t AddMapInfoComplete;
};

// Results of ReadXbiHeader (xbi/xbifile.h) and DecodeXbiHeader.
inline constexpr int16_t kXbiHeaderBad = -1, kXbiHeaderOk = 0, kXbiHeaderOpenFailed = 1,
                         kXbiHeaderLengthUnreadable = 2, kXbiHeaderStatFailed = 3,
                         kXbiHeaderSeekFailed = 4, kXbiHeaderKennungFailed = 6,
                         kXbiHeaderNoMemory = 7;

// Decodes the header of the image that starts at imageStart of the open file, which stays
// open. The record is set to its defaults first; on return it owns its lists and buffers,
// even after a failure. Finding the image in a file is the image reader's part.
int16_t DecodeXbiHeader(vpc::File* file, long imageStart, uint32_t* headerLength, XbiHeader* header);

// Reads one element from the file: its data (at most 63 bytes) and type. False when the sync
// bytes, the length or the check byte are wrong or the file ends inside the element.
bool ReadHeaderElement(vpc::File* file, uint16_t* dataLength, uint8_t* type, uint8_t* data);

void InitHeaderRecord(XbiHeader* header);
// Writes the decoded header to the trace hook, one record per group of fields.
void TraceXbiHeader(const XbiHeader* header);
void FreeHeaderLists(XbiHeader* header);
// Appends a flash area to LocaterList: 0, or 1 when no memory is left.
int ElementAnfuegen(XbiHeader* header, const LocaterEntry* entry);

// XOR with the key stream, which runs backwards through the key and its zero byte.
void Descramble(uint8_t* bytes, uint16_t count);
// The form of headers below version 95: only the first half (rounded up) is scrambled.
void DescrambleOld(uint8_t* bytes, uint16_t count);
