#include "xbi/xbifile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "progstate/progstate.h"
#include "vpc/vpc.h"

namespace {

struct ReaderState {
    XbiFileInfo info{};
    uint32_t dataPosition = 0;
    uint16_t lastPercentage = 0;
    uint32_t nextPercentAt = 0; // the first position past lastPercentage (0: not yet worked out)
};

ReaderState g_reader;

// Bytes of a data record as its count byte announces them; 0 when not even the count byte
// lies within the available bytes.
uint32_t AnnouncedRecordLength(const uint8_t* record, uint32_t available) {
    if (available < 4) return 0;
    return uint32_t{record[3]} + kXbiRecordOverhead;
}

// Called for every record: the division is made only once the next percent is reached.
// Whether the byte behind the first `summed` bytes is their exclusive or. The data check walks
// every byte of an image: sixteen at a time, folded at the end.
bool CheckByteIsRight(const uint8_t* record, uint32_t summed) {
    uint32_t i = 0;
    uint64_t wide = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= summed; i += 16)
        acc = _mm_xor_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + i)));
    wide = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) ^
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
    for (; i + 8 <= summed; i += 8) {
        uint64_t w;
        std::memcpy(&w, record + i, sizeof w);
        wide ^= w;
    }
    if (i + 4 <= summed) {
        uint32_t w;
        std::memcpy(&w, record + i, sizeof w);
        wide ^= w;
        i += 4;
    }
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    wide ^= wide >> 8;
    auto sum = static_cast<uint8_t>(wide);
    for (; i < summed; ++i) sum ^= record[i];
    return sum == record[summed];
}

void UpdatePercentage(XbiProgress progress) {
    const uint32_t total = g_reader.info.DataEnd - g_reader.info.DataStart;
    if (total == 0) return;
    if (g_reader.nextPercentAt != 0 && g_reader.dataPosition < g_reader.nextPercentAt) return;
    // 64-bit products: images above 42 MB would overflow the 32-bit ones.
    const auto percentage =
        static_cast<uint16_t>(uint64_t{g_reader.dataPosition} * 100u / total);
    if (percentage > g_reader.lastPercentage) {
        g_reader.lastPercentage = percentage;
        if (progress) progress(total, g_reader.dataPosition);
    }
    // The smallest position whose percentage exceeds lastPercentage: ceil((last + 1) * total / 100).
    const uint64_t next = (uint64_t{g_reader.lastPercentage} + 1) * total;
    g_reader.nextPercentAt = static_cast<uint32_t>(std::min<uint64_t>((next + 99) / 100, 0xFFFFFFFFu));
}

void EndOfPass(XbiProgress progress) {
    if (progress) progress(g_reader.info.DataEnd - g_reader.info.DataStart, g_reader.dataPosition);
    g_reader.dataPosition = 0;
    g_reader.lastPercentage = 0;
    g_reader.nextPercentAt = 0;
}

} // namespace

const XbiFileInfo& GetXbiFileInfo() { return g_reader.info; }
uint32_t GetDataPosition() { return g_reader.dataPosition; }
uint16_t GetLastPercentage() { return g_reader.lastPercentage; }
void XbiReaderReset() {
    g_reader = ReaderState{};
    XbiStatusReset();
}
const StateResetEntry kStateReset(&XbiReaderReset);

vpc::File* OpenForRead(const char* fileName) {
    if (vpc::Access(fileName, 0) != 0) {
        SetLastErrorText("\naccess: Das File %s wurde nicht gefunden!", fileName);
        return nullptr;
    }
    if (vpc::Access(fileName, 4) != 0) {
        SetLastErrorText("\naccess: Das File %s darf nicht gelesen werden!", fileName);
        return nullptr;
    }
    // A readable name that is no plain file (a directory, a device) does not open.
    vpc::File* file = vpc::FOpen(fileName, "rb");
    if (!file) {
        SetLastErrorText("\nDas File %s konnte nicht geoeffnet werden!", fileName);
        return nullptr;
    }
    return file;
}

int16_t ReadKennung(const char* fileName, uint16_t* embedded) {
    *embedded = 0;
    vpc::File* file = OpenForRead(fileName);
    if (!file) {
        SetLastErrorText("\nDas File %s konnte nicht geoeffnet werden!", fileName);
        return kKennungOpenFailed;
    }
    uint32_t size = 0;
    if (!vpc::FileSize(fileName, size)) {
        SetLastErrorText("\nFehler beim stat-Aufruf mit dem File %s", fileName);
        vpc::FClose(file);
        return kKennungStatFailed;
    }
    const int seek = vpc::FSeek(file, static_cast<long>(size) - kXbiKennungLength, SEEK_SET);
    if (seek != 0) {
        SetLastErrorText("\nfseek meldet den Fehler %d", seek);
        vpc::FClose(file);
        return kKennungSeekFailed;
    }
    char tail[kXbiKennungLength] = {};
    const size_t got = vpc::FRead(tail, 1, sizeof tail, file);
    if (got == sizeof tail && std::memcmp(tail, kXbiKennung, kXbiKennungLength) == 0) *embedded = 1;
    vpc::FClose(file);
    return kKennungOk;
}

int16_t ReadXbiLength(const char* fileName, uint32_t* length) {
    vpc::File* file = OpenForRead(fileName);
    if (!file) return 1;
    uint32_t size = 0;
    uint8_t bytes[4] = {};
    const bool ok = vpc::FileSize(fileName, size) &&
                    vpc::FSeek(file, static_cast<long>(size) - kXbiTrailerLength, SEEK_SET) == 0 &&
                    vpc::FRead(bytes, 1, sizeof bytes, file) == sizeof bytes;
    vpc::FClose(file);
    if (!ok) return 1;
    *length = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    return 0;
}

int16_t InitFileInfo(const char* fileName) {
    XbiFileInfo& info = g_reader.info;
    info = XbiFileInfo{};
    g_reader.nextPercentAt = 0; // worked out again against the new data area
    uint16_t embedded = 0;
    if (ReadKennung(fileName, &embedded) != kKennungOk) return kFileInfoKennungFailed;

    XbiHeader scratch;
    InitHeaderRecord(&scratch);
    uint32_t headerLength = 0;
    if (embedded) {
        if (ReadXbiLength(fileName, &info.ImageLength) != 0) return kFileInfoLengthUnreadable;
        if (!vpc::FileSize(fileName, info.FileSize)) return kFileInfoStatFailed;
        info.Embedded = 1;
        info.TrailerLength = kXbiTrailerLength;
        const int16_t r = ReadXbiHeader(&headerLength, &scratch, fileName);
        FreeHeaderLists(&scratch);
        if (r != kXbiHeaderOk) return kFileInfoHeaderFailed;
        info.HeaderLength = headerLength;
        info.ImageStart = info.FileSize - kXbiTrailerLength - info.ImageLength;
        info.DataStart = info.ImageStart + info.HeaderLength;
        info.DataEnd = info.FileSize - kXbiTrailerLength;
    } else {
        if (!vpc::FileSize(fileName, info.FileSize)) return kFileInfoStatFailed;
        info.Embedded = 0;
        const int16_t r = ReadXbiHeader(&headerLength, &scratch, fileName);
        FreeHeaderLists(&scratch);
        if (r != kXbiHeaderOk) return kFileInfoHeaderFailed;
        info.HeaderLength = headerLength;
        info.DataStart = info.HeaderLength;
        info.DataEnd = info.FileSize;
    }
    info.Valid = 1;
    return kFileInfoOk;
}

namespace {

// CheckDataRecord with the trace hook looked up once by the caller that walks a whole block.
uint16_t CheckRecord(const uint8_t* record, uint32_t available, XbiTraceHook trace) {
    const uint32_t length = AnnouncedRecordLength(record, available);
    if (length == 0 || length > available) return 0; // never look past what was read
    if (!CheckByteIsRight(record, length - 1)) return 0;
    constexpr const auto& point = trace_detail::Lookup(TP_XBI_RECORD_OK);
    trace(TP_XBI_RECORD_OK, point.format, point.level, int{record[0]}, int{record[1]}, int{record[2]});
    return static_cast<uint16_t>(length);
}

} // namespace

uint16_t CheckDataRecord(const uint8_t* record, uint32_t available) {
    return CheckRecord(record, available, CurrentTraceHook());
}

int16_t ReadDataBlock(uint16_t* more, uint16_t* byteCount, uint16_t* recordCount,
                      const char* fileName, uint8_t* buffer, uint16_t bufferSize,
                      uint16_t reserve, XbiProgress progress) {
    XbiFileInfo& info = g_reader.info;
    if (info.Valid != 1) return kDataBlockNoFileInfo;
    *more = 1;
    *byteCount = 0;
    *recordCount = 0;

    // An empty data area (or a pass already at its end) gives an empty last block.
    if (info.DataStart + g_reader.dataPosition >= info.DataEnd) {
        *more = 0;
        EndOfPass(progress);
        return kDataBlockOk;
    }

    vpc::File* file = OpenForRead(fileName);
    if (!file) return kDataBlockOpenFailed;
    const uint32_t offset = info.DataStart + g_reader.dataPosition;
    if (vpc::FSeek(file, static_cast<long>(offset), SEEK_SET) != 0) {
        SetLastErrorText("\nfseek-Error!");
        vpc::FClose(file);
        return kDataBlockSeekFailed;
    }
    const size_t got = vpc::FRead(buffer, 1, bufferSize, file);
    const bool atEnd = offset + got >= info.FileSize;
    if (got < bufferSize && !atEnd) {
        XBI_TRACE(TP_XBI_READ_ERROR, fileName);
        SetLastErrorText("\nFehler beim fread aufgetreten!");
        vpc::FClose(file);
        return kDataBlockReadError;
    }
    {
        XBI_TRACE(TP_XBI_BLOCK_READ, static_cast<int>(got));
    }

    uint16_t limit = bufferSize;
    uint16_t keep = reserve;
    if (atEnd) {
        *more = 0;
        limit = static_cast<uint16_t>(got);
        keep = info.TrailerLength;
    }

    uint16_t sum = 0;
    uint16_t count = 0;
    const XbiTraceHook trace = CurrentTraceHook();
    do {
        const uint32_t available = static_cast<uint32_t>(got) - sum;
        const uint32_t announced = AnnouncedRecordLength(buffer + sum, available);
        // A record that reaches past a non-final block is read again with the next block;
        // one that reaches past the end of the data is damaged like a wrong check byte.
        if (!atEnd && sum > 0 && (announced == 0 || announced > available)) break;
        // The walk goes on by the announced length, known before the check byte is.
        if (CheckRecord(buffer + sum, available, trace) == 0) {
            *byteCount = sum;
            *recordCount = count;
            SetLastErrorText("%s%lu%s", "\nDie Datei ist ab Daten-Byte ",
                             static_cast<unsigned long>(g_reader.dataPosition), " zerstoert!");
            vpc::FClose(file);
            return kDataBlockDamaged;
        }
        sum = static_cast<uint16_t>(sum + announced);
        g_reader.dataPosition += announced;
        ++count;
        UpdatePercentage(progress);
    } while (static_cast<uint16_t>(limit - sum) > keep);

    *byteCount = sum;
    *recordCount = count;
    if (*more == 0) EndOfPass(progress);
    vpc::FClose(file);
    return kDataBlockOk;
}

int16_t ReadRecordFile(uint32_t* byteCount, uint32_t* recordCount, uint8_t* buffer,
                       uint16_t bufferSize, uint16_t reserve, const char* fileName) {
    (void)reserve; // the walk ends once it has reached the bytes read
    *byteCount = 0;
    *recordCount = 0;
    vpc::File* file = OpenForRead(fileName);
    if (!file) return kRecordFileOpenFailed;
    const size_t got = vpc::FRead(buffer, 1, bufferSize, file);
    uint32_t size = 0;
    if (!vpc::FileSize(fileName, size) || (got < bufferSize && got < size)) {
        SetLastErrorText("\nFehler beim fread aufgetreten!");
        vpc::FClose(file);
        return kRecordFileReadError;
    }
    uint32_t sum = 0;
    uint32_t count = 0;
    // A file larger than the buffer is refused where the buffer ends instead of half-checked.
    const bool complete = size <= got;
    uint16_t length = 0;
    do {
        length = CheckDataRecord(buffer + sum, static_cast<uint32_t>(got) - sum);
        if (length == 0) break;
        sum += length;
        ++count;
    } while (sum < got);
    *byteCount = sum;
    *recordCount = count;
    if (length == 0 || !complete) {
        SetLastErrorText("%s%d%s", "\nDie Datei ist ab Daten-Byte ", static_cast<int>(sum),
                         " zerstoert!");
        vpc::FClose(file);
        return kRecordFileDamaged;
    }
    vpc::FClose(file);
    return kRecordFileOk;
}

int16_t ReadXbiHeader(uint32_t* headerLength, XbiHeader* header, const char* pszBinFileName) {
    // Set to defaults before anything can fail, so the caller may always release it.
    InitHeaderRecord(header);
    uint16_t embedded = 0;
    const int16_t kennung = ReadKennung(pszBinFileName, &embedded);
    if (kennung != kKennungOk) {
        SetLastErrorText("%s%d%s", "\nReadKennung gibt Fehler", kennung, "zurueck!");
        return kXbiHeaderKennungFailed;
    }
    long imageStart = 0;
    if (embedded) {
        uint32_t length = 0;
        if (ReadXbiLength(pszBinFileName, &length) != 0) {
            SetLastErrorText("\nFehler: XBI-Laenge 0  aufgetreten!");
            return kXbiHeaderLengthUnreadable;
        }
        uint32_t size = 0;
        if (!vpc::FileSize(pszBinFileName, size)) {
            SetLastErrorText("\nFehler bei stat(pszBinFileName,&xbi_statistik!");
            return kXbiHeaderStatFailed;
        }
        // A length beyond the space in front of the trailer puts the start before the file.
        imageStart = static_cast<long>(size) - static_cast<long>(length) - kXbiTrailerLength;
    }
    vpc::File* file = OpenForRead(pszBinFileName);
    if (!file) {
        SetLastErrorText("\nDas File %s konnte nicht geoeffnet werden!", pszBinFileName);
        return kXbiHeaderOpenFailed;
    }
    const int16_t result = DecodeXbiHeader(file, imageStart, headerLength, header);
    vpc::FClose(file);
    return result;
}
