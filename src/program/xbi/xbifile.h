// The XBI image reader: finds an image in a plain image file or appended to another file,
// and hands its data area out block by block, checking every data record.
#pragma once

#include <cstdint>

#include "xbi/xbiheader.h"
#include "xbi/xbistatus.h"

namespace vpc {
struct File;
}

inline constexpr char kXbiKennung[] = "HLD_QX_ZV"; // the executable identifier, 9 characters
inline constexpr uint16_t kXbiKennungLength = 9;
inline constexpr uint16_t kXbiTrailerLength = 13;  // image length and identifier
inline constexpr uint16_t kXbiRecordReserve = 70;  // room for one record of at most 69 bytes
inline constexpr uint16_t kXbiRecordMaxData = 64;
inline constexpr uint16_t kXbiRecordOverhead = 5;  // address, count and check byte

struct XbiFileInfo {
    uint32_t FileSize;
    uint32_t ImageStart;
    uint32_t ImageLength;
    uint32_t HeaderLength;
    uint32_t DataStart;
    uint32_t DataEnd;
    uint16_t TrailerLength;
    uint16_t Embedded;
    uint16_t Valid;
};

// Progress: data-area length and DataPosition.
using XbiProgress = void (*)(uint32_t total, uint32_t position);

// Results of the reader's operations; 0 is success for each.
inline constexpr int16_t kKennungOk = 0, kKennungOpenFailed = 1, kKennungSeekFailed = 2,
                         kKennungStatFailed = 3;
inline constexpr int16_t kFileInfoOk = 0, kFileInfoLengthUnreadable = 1, kFileInfoStatFailed = 2,
                         kFileInfoHeaderFailed = 3, kFileInfoKennungFailed = 4;
inline constexpr int16_t kDataBlockOk = 0, kDataBlockSeekFailed = 2, kDataBlockOpenFailed = 3,
                         kDataBlockReadError = 4, kDataBlockDamaged = 5, kDataBlockNoFileInfo = 7;
inline constexpr int16_t kRecordFileOk = 0, kRecordFileOpenFailed = 1, kRecordFileReadError = 2,
                         kRecordFileDamaged = 3;

int16_t ReadKennung(const char* fileName, uint16_t* embedded);
// Finds the image in the file (plain or appended) and decodes its header (DecodeXbiHeader).
int16_t ReadXbiHeader(uint32_t* headerLength, XbiHeader* header, const char* pszBinFileName);
int16_t ReadXbiLength(const char* fileName, uint32_t* length);
int16_t InitFileInfo(const char* fileName);
int16_t ReadDataBlock(uint16_t* more, uint16_t* byteCount, uint16_t* recordCount,
                      const char* fileName, uint8_t* buffer, uint16_t bufferSize,
                      uint16_t reserve, XbiProgress progress);
int16_t ReadRecordFile(uint32_t* byteCount, uint32_t* recordCount, uint8_t* buffer,
                       uint16_t bufferSize, uint16_t reserve, const char* fileName);
// The record's length n + 5 when its check byte is right, 0 when it is damaged.
// available: the bytes that may be looked at from record on; a record reaching past
// them counts as damaged and is not read past.
uint16_t CheckDataRecord(const uint8_t* record, uint32_t available = kXbiRecordReserve);
vpc::File* OpenForRead(const char* fileName);

// Module state.
const XbiFileInfo& GetXbiFileInfo();
uint32_t GetDataPosition();
uint16_t GetLastPercentage();
void XbiReaderReset(); // tests: program-start state, the shared status included
