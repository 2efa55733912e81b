#include "xbi/xbiheader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vpc/vpc.h"
#include "xbi/xbistatus.h"

namespace {

constexpr uint16_t kKeyStreamPeriod = sizeof kXbiScrambleKey; // 30 characters and the zero
constexpr uint16_t kDateTimeBytes = 17;
constexpr uint16_t kElementBufferSize = kXbiElementMaxLength; // data bytes are at most 63

uint16_t Be16(const uint8_t* d) { return static_cast<uint16_t>(d[0] << 8 | d[1]); }
uint32_t Be32(const uint8_t* d) {
    return uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3];
}

// Copies a text into its field, cut to the field, and terminates it.
void CopyText(char* field, size_t fieldChars, const uint8_t* data, uint16_t n) {
    const size_t count = n < fieldChars ? n : fieldChars;
    std::memcpy(field, data, count);
    field[count] = '\0';
}

template <size_t N>
void CopyText(char (&field)[N], const uint8_t* data, uint16_t n) {
    CopyText(field, N - 1, data, n);
}

// The two 8-character parts of a date-and-time element; the byte between them is unused.
template <size_t N>
void CopyDateTime(char (&date)[N], char (&time)[N], const uint8_t* data) {
    static_assert(N == 9);
    std::memcpy(date, data, 8);
    date[8] = '\0';
    std::memcpy(time, data + 9, 8);
    time[8] = '\0';
}

template <typename Entry>
void FreeList(Entry* entry) {
    while (entry) {
        Entry* next = entry->Next;
        std::free(entry);
        entry = next;
    }
}

template <typename Entry>
void Append(Entry*& head, Entry* entry) {
    Entry** link = &head;
    while (*link) link = &(*link)->Next;
    *link = entry;
}

// What one pass over the elements keeps besides the record.
struct PassState {
    bool oldForm = false;
    uint16_t versionSeen = 0;
    LocaterWordEntry* pendingWords = nullptr; // owned until type 21 hands it to the record
    uint32_t swInfoSize = 0;
    uint32_t swInfoCount = 0;
    uint32_t mapExpected = 0;
    uint32_t mapReceived = 0;
    LibInfoEntry* lastLibInfo = nullptr;
};

void ReleasePending(PassState& pass, XbiHeader* header) {
    if (header->LocaterWordList != pass.pendingWords) FreeList(pass.pendingWords);
    pass.pendingWords = nullptr;
}

void DescrambleByVersion(const PassState& pass, uint8_t* bytes, uint16_t count) {
    if (pass.oldForm)
        DescrambleOld(bytes, count);
    else
        Descramble(bytes, count);
}

// Decodes one element; 0 or the result code of a failure.
int16_t DecodeElement(XbiHeader* h, PassState& pass, uint8_t type, uint8_t* d, uint16_t n) {
    switch (type) {
    case kXbiHeaderVersion:
        h->HeaderVersion = static_cast<uint16_t>(d[0] * 100 + d[1]);
        pass.versionSeen = h->HeaderVersion;
        break;
    case kXbiRequiredToolVersion:
        h->RequiredToolVersion = static_cast<uint16_t>(d[0] * 100 + d[1]);
        break;
    case kXbiSwDateTime:
    case kXbiDateTime19:
        DescrambleByVersion(pass, d, n < kDateTimeBytes ? n : kDateTimeBytes);
        if (type == kXbiSwDateTime)
            CopyDateTime(h->SwDate, h->SwTime, d);
        else
            CopyDateTime(h->Date19, h->Time19, d);
        break;
    case kXbiBaseSwDateTime:
    case kXbiDateTime60:
        Descramble(d, n < kDateTimeBytes ? n : kDateTimeBytes);
        if (type == kXbiBaseSwDateTime)
            CopyDateTime(h->BaseSwDate, h->BaseSwTime, d);
        else
            CopyDateTime(h->Date60, h->Time60, d);
        break;
    case kXbiLocaterWord: {
        auto* entry = static_cast<LocaterWordEntry*>(std::calloc(1, sizeof(LocaterWordEntry)));
        if (!entry) {
            SetLastErrorText("\nFehler beim malloc fuer Locater-Entry !");
            return kXbiHeaderNoMemory;
        }
        for (int i = 0; i < 4; ++i) entry->Words[i] = Be16(d + 2 * i);
        Append(pass.pendingWords, entry);
        break;
    }
    case kXbiLocaterWordListEnd:
        h->LocaterWordList = pass.pendingWords;
        break;
    case kXbiText22:
    case kXbiText23:
    case kXbiLg:
    case kXbiMobileName:
    case kXbiText41:
    case kXbiText42:
        DescrambleByVersion(pass, d, n);
        switch (type) {
        case kXbiText22: CopyText(h->Text22, d, n); break;
        case kXbiText23: CopyText(h->Text23, d, n); break;
        case kXbiLg: CopyText(h->Lg, d, n); break;
        case kXbiMobileName: CopyText(h->MobileName, d, n); break;
        case kXbiText41: CopyText(h->Text41, d, n); break;
        default: CopyText(h->Text42, d, n); break;
        }
        break;
    case kXbiText61:
    case kXbiText62:
        Descramble(d, n);
        if (type == kXbiText61)
            CopyText(h->Text61, d, n);
        else
            CopyText(h->Text62, d, n);
        break;
    case kXbiValue27: h->Value27 = Be32(d); break;
    case kXbiSvn: h->Svn = Be16(d); break;
    case kXbiSwInfoData:
        DescrambleByVersion(pass, d, n);
        if (h->SwInfoText && pass.swInfoCount + n <= pass.swInfoSize) {
            std::memcpy(h->SwInfoText + pass.swInfoCount, d, n);
            pass.swInfoCount += n;
            h->SwInfoText[pass.swInfoCount] = 0;
        }
        break;
    case kXbiSwInfoEnd: h->SwInfoLength = pass.swInfoCount; break;
    case kXbiSwInfoSize: {
        // A second announcement starts the text afresh.
        std::free(h->SwInfoText);
        h->SwInfoText = nullptr;
        pass.swInfoCount = 0;
        const uint32_t announced = Be32(d);
        pass.swInfoSize = announced < kXbiSwInfoLimit ? announced : kXbiSwInfoLimit;
        if (pass.swInfoSize) h->SwInfoText = static_cast<uint8_t*>(std::calloc(pass.swInfoSize + 1, 1));
        if (!h->SwInfoText) pass.swInfoSize = 0;
        break;
    }
    case kXbiSwSize: h->SwSize = Be32(d); break;
    case kXbiValue36: h->Value36 = Be16(d); break;
    case kXbiStampAddress: h->StampAddress = Be32(d); break;
    case kXbiValue39: h->Value39 = Be32(d); break;
    case kXbiLibInfo1: {
        auto* entry = static_cast<LibInfoEntry*>(std::calloc(1, sizeof(LibInfoEntry)));
        if (!entry) {
            SetLastErrorText("\nElement anfuegen Lib-Info ging schief!");
            return kXbiHeaderNoMemory;
        }
        Descramble(d, n);
        std::memcpy(entry->Text1, d, n < sizeof entry->Text1 ? n : sizeof entry->Text1);
        Append(h->LibInfoList, entry);
        pass.lastLibInfo = entry;
        break;
    }
    case kXbiLibInfo2:
        if (!pass.lastLibInfo) break; // no entry to complete
        Descramble(d, n);
        std::memset(pass.lastLibInfo->Text2, 0, sizeof pass.lastLibInfo->Text2);
        std::memcpy(pass.lastLibInfo->Text2, d,
                    n < sizeof pass.lastLibInfo->Text2 ? n : sizeof pass.lastLibInfo->Text2);
        break;
    case kXbiLocater: {
        const LocaterEntry entry{Be32(d), Be32(d + 4), nullptr};
        if (ElementAnfuegen(h, &entry) != 0) {
            SetLastErrorText("\nElementAnfuegen ging schief!");
            return kXbiHeaderNoMemory;
        }
        break;
    }
    case kXbiAsicType: h->AsicType = d[0]; break;
    case kXbiWriteEnable: h->WriteEnable = d[0]; break;
    case kXbiValue51: h->Value51 = Be16(d); break;
    case kXbiChipType: h->ChipType = d[0]; break;
    case kXbiNoIgnitionTest: h->NoIgnitionTest = d[0]; break;
    case kXbiSplitValues:
        h->SplitValue1 = Be32(d);
        h->SplitValue2 = Be32(d + 4);
        h->SplitValue3 = Be32(d + 8);
        h->SplitValue4 = Be32(d + 12);
        break;
    case kXbiSplitId:
        h->SplitIdAddress = Be32(d);
        h->SplitId = Be32(d + 4);
        break;
    case kXbiAlignmentType: h->AlignmentType = Be16(d); break;
    case kXbiCompression: h->Compression = d[0]; break;
    case kXbiCompParams:
        h->CompWord1 = Be16(d);
        h->CompWord2 = Be16(d + 2);
        h->CompByte1 = d[4];
        h->CompByte2 = d[5];
        h->CompWord3 = Be16(d + 6);
        h->CompWord4 = Be16(d + 8);
        h->CompWord5 = Be16(d + 10);
        break;
    case kXbiSwType: h->SwType = d[0]; break;
    case kXbiAddMapInfoSize:
        std::free(h->AddMapInfo);
        h->AddMapInfo = nullptr;
        h->AddMapInfoSize = Be16(d);
        if (h->AddMapInfoSize != 0) {
            h->AddMapInfo = static_cast<uint8_t*>(std::calloc(h->AddMapInfoSize, 1));
            if (!h->AddMapInfo) {
                SetLastErrorText("\nFehler beim malloc fuer Additional Map-Info !");
                return kXbiHeaderNoMemory;
            }
        }
        pass.mapExpected = h->AddMapInfoSize;
        pass.mapReceived = 0;
        break;
    case kXbiAddMapInfoData:
        if (pass.mapReceived + n > pass.mapExpected) {
            SetLastErrorText("\nMehr Mapinfo in XBI-Header als angegeben !");
            return kXbiHeaderNoMemory;
        }
        if (n) std::memcpy(h->AddMapInfo + pass.mapReceived, d, n);
        pass.mapReceived += n;
        break;
    case kXbiAddMapInfoEnd:
        if (pass.mapReceived != pass.mapExpected) {
            SetLastErrorText("\nMehr Mapinfo in XBI-Header als angegeben !");
            return kXbiHeaderNoMemory;
        }
        h->AddMapInfoComplete = 1;
        break;
    default: break; // the end element and unknown types
    }
    return 0;
}

int16_t ReadSignature(vpc::File* file) {
    uint8_t bytes[kXbiSignatureLength];
    if (vpc::FRead(bytes, 1, sizeof bytes, file) != sizeof bytes) return kXbiHeaderBad;
    if (std::memcmp(bytes, kXbiSignature, kXbiSignatureLength - 1) != 0) return kXbiHeaderBad;
    if (bytes[kXbiSignatureLength - 1] != kXbiSignatureEnd) return kXbiHeaderBad;
    return 0;
}

// One pass from the signature to the end element; the file stands at the image start.
int16_t ReadPass(vpc::File* file, XbiHeader* header, PassState& pass, uint32_t* length) {
    if (ReadSignature(file) != 0) return kXbiHeaderBad;
    *length = kXbiSignatureLength;
    for (;;) {
        uint8_t data[kElementBufferSize] = {}; // missing bytes of a short element read as zero
        uint16_t n = 0;
        uint8_t type = 0;
        if (!ReadHeaderElement(file, &n, &type, data)) return kXbiHeaderBad;
        *length += n + kXbiElementOverhead;
        if (type == kXbiEnd) return 0;
        const int16_t r = DecodeElement(header, pass, type, data, n);
        if (r != 0) return r;
    }
}

} // namespace

void Descramble(uint8_t* bytes, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i)
        bytes[i] ^= kXbiScrambleKey[kKeyStreamPeriod - 1 - i % kKeyStreamPeriod];
}

void DescrambleOld(uint8_t* bytes, uint16_t count) {
    Descramble(bytes, static_cast<uint16_t>((count + 1) / 2));
}

void InitHeaderRecord(XbiHeader* header) {
    *header = XbiHeader{};
    header->RequiredToolVersion = 9999;
    header->SplitId = 0xFFFFFFFFu;
    header->SplitIdAddress = 0x0007FFE0u;
    header->AlignmentType = 1;
    header->CompByte1 = 2;
    header->CompByte2 = 2;
}

void TraceXbiHeader(const XbiHeader* h) {
    XBI_TRACE(TP_HEADER_DATES, h->SwDate, h->SwTime, h->BaseSwDate, h->BaseSwTime);
    XBI_TRACE(TP_HEADER_NAMES, h->MobileName, h->Lg);
    XBI_TRACE(TP_HEADER_VERSIONS, int{h->HeaderVersion}, int{h->RequiredToolVersion}, int{h->Svn});
    XBI_TRACE(TP_HEADER_TYPES, int{h->ChipType}, int{h->SwType}, int{h->Compression}, int{h->AsicType},
          int{h->WriteEnable}, int{h->AlignmentType}, int{h->NoIgnitionTest});
    XBI_TRACE(TP_HEADER_ADDRESSES, h->SwSize, h->StampAddress, h->SplitId, h->SplitIdAddress);
    XBI_TRACE(TP_HEADER_SPLIT, h->SplitValue1, h->SplitValue2, h->SplitValue3, h->SplitValue4);
    XBI_TRACE(TP_HEADER_COMPRESSION, int{h->CompWord1}, int{h->CompWord2}, int{h->CompWord3}, int{h->CompWord4},
          int{h->CompWord5}, int{h->CompByte1}, int{h->CompByte2});
    for (const LocaterEntry* e = h->LocaterList; e; e = e->Next) XBI_TRACE(TP_HEADER_LOCATER, e->Value1, e->Value2);
    XBI_TRACE(TP_HEADER_SIZES, h->SwInfoLength, int{h->AddMapInfoSize}, int{h->AddMapInfoComplete});
    XBI_TRACE(TP_HEADER_TEXTS, h->Date19, h->Time19, h->Text22, h->Text23, h->Text41, h->Text42, h->Date60,
          h->Time60, h->Text61, h->Text62);
    XBI_TRACE(TP_HEADER_VALUES, h->Value27, h->Value39, int{h->Value36}, int{h->Value51});
}

void FreeHeaderLists(XbiHeader* header) {
    std::free(header->SwInfoText);
    header->SwInfoText = nullptr;
    std::free(header->AddMapInfo);
    header->AddMapInfo = nullptr;
    FreeList(header->LocaterList);
    header->LocaterList = nullptr;
    FreeList(header->LocaterWordList);
    header->LocaterWordList = nullptr;
    FreeList(header->LibInfoList);
    header->LibInfoList = nullptr;
}

int ElementAnfuegen(XbiHeader* header, const LocaterEntry* entry) {
    auto* copy = static_cast<LocaterEntry*>(std::malloc(sizeof(LocaterEntry)));
    if (!copy) return 1;
    copy->Value1 = entry->Value1;
    copy->Value2 = entry->Value2;
    copy->Next = nullptr;
    Append(header->LocaterList, copy);
    return 0;
}

bool ReadHeaderElement(vpc::File* file, uint16_t* dataLength, uint8_t* type, uint8_t* data) {
    static constexpr uint8_t kSync[3] = {0xFF, 0xFF, 0xFE};
    for (uint8_t expected : kSync) {
        uint8_t byte = 0;
        if (vpc::FRead(&byte, 1, 1, file) != 1 || byte != expected) return false;
    }
    uint8_t length = 0;
    if (vpc::FRead(&length, 1, 1, file) != 1) return false;
    if (length < 1 || length > kXbiElementMaxLength) return false;
    uint8_t body[kXbiElementMaxLength + 1]; // type, data bytes, check byte
    if (vpc::FRead(body, 1, length + 1u, file) != length + 1u) return false;
    uint8_t sum = static_cast<uint8_t>(0xFE ^ length);
    for (uint16_t i = 0; i < length; ++i) sum ^= body[i];
    if (sum != body[length]) return false;
    *type = body[0];
    *dataLength = static_cast<uint16_t>(length - 1);
    std::memcpy(data, body + 1, *dataLength);
    return true;
}

int16_t DecodeXbiHeader(vpc::File* file, long imageStart, uint32_t* headerLength, XbiHeader* header) {
    // Set to defaults before anything can fail, so the caller may always release it.
    InitHeaderRecord(header);
    if (imageStart != 0 && vpc::FSeek(file, imageStart, SEEK_SET) != 0) {
        SetLastErrorText("\nfseek-Error!");
        return kXbiHeaderSeekFailed;
    }

    PassState pass;
    uint32_t length = 0;
    int16_t result = 0;
    for (;;) {
        result = ReadPass(file, header, pass, &length);
        if (result != 0 || pass.oldForm || pass.versionSeen >= kXbiOldScrambleBelow) break;
        // Without a version of 95 or more the texts are in the old form: read again.
        pass.oldForm = true;
        const int seek = vpc::FSeek(file, imageStart, SEEK_SET);
        if (seek != 0) {
            XBI_TRACE(TP_XBI_REWIND_FAILED, seek);
            result = kXbiHeaderSeekFailed;
            break;
        }
        ReleasePending(pass, header);
        FreeHeaderLists(header);
        InitHeaderRecord(header);
        pass = PassState{true};
    }
    ReleasePending(pass, header);
    if (result == 0) *headerLength = length;
    return result;
}
