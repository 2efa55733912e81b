// The writer side of XBI images: header elements, scrambling, data records, the description
// format of `xbitool build`, and the trailer of an appended image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xbiw {

using Bytes = std::vector<uint8_t>;

// Scrambling is its own inverse; `oldForm` scrambles only the first half (rounded up).
void Scramble(uint8_t* bytes, size_t count, bool oldForm);

// One framed element: sync bytes, L, type, data, check byte. Data of more than 63 bytes
// cannot be framed and throws std::invalid_argument.
Bytes EncodeElement(uint8_t type, const Bytes& data);

Bytes Be16(uint32_t value);
Bytes Be32(uint32_t value);

// Signature and 0x1A, the elements given, then the end element.
class HeaderBuilder {
public:
    HeaderBuilder& Raw(uint8_t type, const Bytes& data);      // as it is
    HeaderBuilder& Frame(const Bytes& framedBytes);           // already framed (damaged ones)
    HeaderBuilder& Scrambled(uint8_t type, const std::string& text, bool oldForm);
    HeaderBuilder& DateTime(uint8_t type, const std::string& date, const std::string& time,
                            bool oldForm);
    Bytes Build() const;
    size_t Length() const { return Build().size(); }

private:
    Bytes elements_;
};

// Data records of `perRecord` bytes (the last one shorter) from `address` on.
Bytes MakeRecords(const Bytes& payload, uint32_t address, size_t perRecord = 64);
Bytes MakeRecord(uint32_t address, const Bytes& data);

// The image appended to a program, with the length and the identifier behind it.
Bytes ImageTrailer(uint32_t imageLength);
Bytes AppendImage(const Bytes& program, const Bytes& image);

// The description of `xbitool build`: key = value lines. Fills `header` with the encoded
// header and names the payload file and load address; false with `error` set on a bad line.
struct Description {
    Bytes header;
    std::string payloadFile; // empty: no data area
    uint32_t loadAddress = 0;
    size_t perRecord = 64;
};
bool ParseDescription(const std::string& text, const std::string& baseDir, Description& out,
                      std::string& error);

bool ReadWholeFile(const std::string& path, Bytes& out);
bool WriteWholeFile(const std::string& path, const Bytes& bytes, bool executable = false);

} // namespace xbiw
