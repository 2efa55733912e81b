#include "xbiwriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

#include "xbi/xbifile.h"
#include "xbi/xbiheader.h"

namespace xbiw {

// The key is applied backwards: byte 0 meets the last key byte, and after `period` bytes the walk
// starts at the last one again. Each call starts afresh, so data must be unscrambled in the same
// pieces in which it was scrambled. In the old form 5 bytes give n = 3, and the last two stay
// plain.
void Scramble(uint8_t* bytes, size_t count, bool oldForm) {
    constexpr size_t period = sizeof kXbiScrambleKey;
    const size_t n = oldForm ? (count + 1) / 2 : count;
    for (size_t i = 0; i < n; ++i) bytes[i] ^= kXbiScrambleKey[period - 1 - i % period];
}

// The length byte counts the type as well as the data, but neither the sync bytes nor the check
// byte; hence the + 1 in both the limit and the length.
Bytes EncodeElement(uint8_t type, const Bytes& data) {
    if (data.size() + 1 > kXbiElementMaxLength)
        throw std::invalid_argument("element data longer than 63 bytes");
    const auto length = static_cast<uint8_t>(data.size() + 1);
    Bytes out{0xFF, 0xFF, 0xFE, length, type};
    // The check byte leaves out the two 0xFF bytes, which would cancel each other under XOR
    // anyway. An element without data has length 1, so its check byte is 0xFE ^ 0x01 ^ type, that
    // is 0xFF ^ type.
    uint8_t sum = 0xFE ^ length ^ type;
    for (uint8_t b : data) {
        out.push_back(b);
        sum ^= b;
    }
    out.push_back(sum);
    return out;
}

// Big-endian; bits above the lowest 16 are dropped without notice, so the range has to be checked
// before, as ParseDescription does through ParseNumber.
Bytes Be16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

HeaderBuilder& HeaderBuilder::Raw(uint8_t type, const Bytes& data) {
    return Frame(EncodeElement(type, data));
}

// Takes the bytes unchecked, which is what lets a caller put in an element with a wrong length or
// check byte. Raw ends here too, so this is the one place where elements_ grows.
HeaderBuilder& HeaderBuilder::Frame(const Bytes& framed) {
    elements_.insert(elements_.end(), framed.begin(), framed.end());
    return *this;
}

// Works on a copy, so the caller's text stays readable. The length is checked only by
// EncodeElement behind Raw, which throws for more than 63 characters.
HeaderBuilder& HeaderBuilder::Scrambled(uint8_t type, const std::string& text, bool oldForm) {
    Bytes data(text.begin(), text.end());
    Scramble(data.data(), data.size(), oldForm);
    return Raw(type, data);
}

// The layout is fixed at 17 bytes: date in 0 to 7, a space at 8, time in 9 to 16. Shorter texts
// leave zero bytes behind them and longer ones are cut at 8 characters. The old form covers (17 +
// 1) / 2 = 9 bytes, so date and space are scrambled and the time stays plain.
HeaderBuilder& HeaderBuilder::DateTime(uint8_t type, const std::string& date,
                                       const std::string& time, bool oldForm) {
    Bytes data(17, 0);
    std::memcpy(data.data(), date.data(), date.size() < 8 ? date.size() : 8);
    data[8] = ' ';
    std::memcpy(data.data() + 9, time.data(), time.size() < 8 ? time.size() : 8);
    Scramble(data.data(), data.size(), oldForm);
    return Raw(type, data);
}

// The end element goes only into the result and not into elements_, so a builder can be asked for
// its bytes or Length() and still take further elements afterwards.
Bytes HeaderBuilder::Build() const {
    Bytes out(kXbiSignature, kXbiSignature + 30);
    out.push_back(kXbiSignatureEnd);
    out.insert(out.end(), elements_.begin(), elements_.end());
    const Bytes end = EncodeElement(kXbiEnd, {});
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// A record is three address bytes, a count byte, the data and an XOR over all of these. The
// address loses anything above 24 bits, and the count is right only up to 255 data bytes. Address
// 0x010203 with the single byte AA gives 01 02 03 01 AA and the check byte AB.
Bytes MakeRecord(uint32_t address, const Bytes& data) {
    Bytes r{static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address), static_cast<uint8_t>(data.size())};
    // Sized, then copied: insert() behind a braced start trips GCC 12's -Warray-bounds at -O3.
    r.resize(r.size() + data.size());
    std::copy(data.begin(), data.end(), r.end() - static_cast<std::ptrdiff_t>(data.size()));
    uint8_t sum = 0;
    for (uint8_t b : r) sum ^= b;
    r.push_back(sum);
    return r;
}

Bytes MakeRecords(const Bytes& payload, uint32_t address, size_t perRecord) {
    Bytes out;
    // perRecord must not be zero, or `at` would stand still. A payload of 150 bytes in records of
    // 64 gives 64, 64 and 22 bytes at address + 0, + 64 and + 128; an empty payload gives no
    // record at all.
    for (size_t at = 0; at < payload.size(); at += perRecord) {
        const size_t n = payload.size() - at < perRecord ? payload.size() - at : perRecord;
        const Bytes r = MakeRecord(address + static_cast<uint32_t>(at),
                                   Bytes(payload.begin() + at, payload.begin() + at + n));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

Bytes ImageTrailer(uint32_t imageLength) {
    Bytes out = Be32(imageLength);
    out.insert(out.end(), kXbiKennung, kXbiKennung + kXbiKennungLength);
    return out;
}

Bytes AppendImage(const Bytes& program, const Bytes& image) {
    Bytes out = program;
    out.insert(out.end(), image.begin(), image.end());
    const Bytes trailer = ImageTrailer(static_cast<uint32_t>(image.size()));
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

bool ReadWholeFile(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // In blocks: a program file is megabytes, and byte by byte that takes seconds in a
    // sanitized build.
    out.clear();
    char block[1 << 16];
    // The last block is usually short: read() then reports failure although gcount() bytes did
    // arrive, so the count is tested too. The next read() on the failed stream yields zero and
    // ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        out.insert(out.end(), block, block + in.gcount());
    // Reaching the end of the file sets the fail and eof bits, so only bad() tells a real read
    // error from a normal end.
    return !in.bad();
}

bool WriteWholeFile(const std::string& path, const Bytes& bytes, bool executable) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may reach the disk only now and a full disk
    // would show up here. On failure a partly written file can be left behind.
    out.close();
    if (!out) return false;
    if (executable && ::chmod(path.c_str(), 0755) != 0) return false;
    return true;
}

// ---------------------------------------------------------------- description

namespace {

// Strips '\r' as well, so descriptions with CRLF line ends parse like those with plain ones.
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Base 0 takes decimal, 0x hexadecimal and, after a leading zero, octal: "010" is 8 and "08" is
// refused because parsing stops at the 8. `value` is left alone on failure.
bool ParseNumber(const std::string& text, uint32_t max, uint32_t& value) {
    if (text.empty()) return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a new one. It also accepts a minus sign and wraps the result, which is
    // why '-' is refused below.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > max) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Number and Version values are parsed and held against a largest value; the other kinds are
// checked for length only. The scramble form is not taken from here but from the element calls in
// ParseDescription.
enum class Kind { Number, Version, Text, TextCurrent, Date, Time, DateCurrent, TimeCurrent };

struct Field {
    uint8_t type;
    Kind kind;
    uint32_t max; // numbers: largest value; texts: most characters
    int part;     // several fields of one element: their place in it
};

// Keys that hold one value; the repeatable ones (Locater, LocaterWord, LibInfo, SwInfoText,
// AddMapInfo) are handled on their own.
const std::map<std::string, Field>& Fields() {
    // A row makes a key known and gives its limit; the element itself is written by a call of its
    // own in ParseDescription, so a new key needs both. The version limit 25599 is 255 * 100 + 99,
    // the largest value whose two halves each fit their byte.
    static const std::map<std::string, Field> fields = {
        {"HeaderVersion", {kXbiHeaderVersion, Kind::Version, 25599, 0}},
        {"RequiredToolVersion", {kXbiRequiredToolVersion, Kind::Version, 25599, 0}},
        {"SwDate", {kXbiSwDateTime, Kind::Date, 8, 0}},
        {"SwTime", {kXbiSwDateTime, Kind::Time, 8, 1}},
        {"Date19", {kXbiDateTime19, Kind::Date, 8, 0}},
        {"Time19", {kXbiDateTime19, Kind::Time, 8, 1}},
        {"Text22", {kXbiText22, Kind::Text, 44, 0}},
        {"Text23", {kXbiText23, Kind::Text, 8, 0}},
        {"Lg", {kXbiLg, Kind::Text, 16, 0}},
        {"Value27", {kXbiValue27, Kind::Number, 0xFFFFFFFF, 0}},
        {"Svn", {kXbiSvn, Kind::Number, 0xFFFF, 0}},
        {"SwSize", {kXbiSwSize, Kind::Number, 0xFFFFFFFF, 0}},
        {"Value36", {kXbiValue36, Kind::Number, 0xFFFF, 0}},
        {"StampAddress", {kXbiStampAddress, Kind::Number, 0xFFFFFFFF, 0}},
        {"Value39", {kXbiValue39, Kind::Number, 0xFFFFFFFF, 0}},
        {"MobileName", {kXbiMobileName, Kind::Text, 16, 0}},
        {"Text41", {kXbiText41, Kind::Text, 16, 0}},
        {"Text42", {kXbiText42, Kind::Text, 16, 0}},
        {"AsicType", {kXbiAsicType, Kind::Number, 0xFF, 0}},
        {"WriteEnable", {kXbiWriteEnable, Kind::Number, 0xFF, 0}},
        {"Value51", {kXbiValue51, Kind::Number, 0xFFFF, 0}},
        {"ChipType", {kXbiChipType, Kind::Number, 0xFF, 0}},
        {"NoIgnitionTest", {kXbiNoIgnitionTest, Kind::Number, 0xFF, 0}},
        {"SplitValue1", {kXbiSplitValues, Kind::Number, 0xFFFFFFFF, 0}},
        {"SplitValue2", {kXbiSplitValues, Kind::Number, 0xFFFFFFFF, 1}},
        {"SplitValue3", {kXbiSplitValues, Kind::Number, 0xFFFFFFFF, 2}},
        {"SplitValue4", {kXbiSplitValues, Kind::Number, 0xFFFFFFFF, 3}},
        {"SplitIdAddress", {kXbiSplitId, Kind::Number, 0xFFFFFFFF, 0}},
        {"SplitId", {kXbiSplitId, Kind::Number, 0xFFFFFFFF, 1}},
        {"AlignmentType", {kXbiAlignmentType, Kind::Number, 0xFFFF, 0}},
        {"Compression", {kXbiCompression, Kind::Number, 0xFF, 0}},
        {"CompWord1", {kXbiCompParams, Kind::Number, 0xFFFF, 0}},
        {"CompWord2", {kXbiCompParams, Kind::Number, 0xFFFF, 1}},
        {"CompByte1", {kXbiCompParams, Kind::Number, 0xFF, 2}},
        {"CompByte2", {kXbiCompParams, Kind::Number, 0xFF, 3}},
        {"CompWord3", {kXbiCompParams, Kind::Number, 0xFFFF, 4}},
        {"CompWord4", {kXbiCompParams, Kind::Number, 0xFFFF, 5}},
        {"CompWord5", {kXbiCompParams, Kind::Number, 0xFFFF, 6}},
        {"BaseSwDate", {kXbiBaseSwDateTime, Kind::DateCurrent, 8, 0}},
        {"BaseSwTime", {kXbiBaseSwDateTime, Kind::TimeCurrent, 8, 1}},
        {"Date60", {kXbiDateTime60, Kind::DateCurrent, 8, 0}},
        {"Time60", {kXbiDateTime60, Kind::TimeCurrent, 8, 1}},
        {"Text61", {kXbiText61, Kind::TextCurrent, 8, 0}},
        {"Text62", {kXbiText62, Kind::TextCurrent, 8, 0}},
        {"SwType", {kXbiSwType, Kind::Number, 0xFF, 0}},
    };
    return fields;
}

// Appends to `out` without clearing it, so the bytes of several AddMapInfo lines join up in order.
// The words carry no prefix of their own: "0x1F" would become "0x0x1F" and be refused.
bool ParseHex(const std::string& text, Bytes& out) {
    for (const std::string& w : Words(text)) {
        uint32_t v = 0;
        if (!ParseNumber("0x" + w, 0xFF, v)) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// 63 bytes are the most one element carries. Each chunk is scrambled for itself, with the key
// starting anew: 100 bytes become chunks of 63 and 37, of which the old form scrambles the first
// 32 and 19. Empty input adds no element.
void AddChunked(HeaderBuilder& b, uint8_t type, const Bytes& bytes, bool scramble, bool oldForm) {
    for (size_t at = 0; at < bytes.size(); at += 63) {
        Bytes chunk(bytes.begin() + at, bytes.begin() + at + std::min<size_t>(63, bytes.size() - at));
        if (scramble) Scramble(chunk.data(), chunk.size(), oldForm);
        b.Raw(type, chunk);
    }
}

} // namespace

// Runs in two passes, so the order of lines in the text does not decide the order of the elements;
// only repeated keys keep their order among themselves. Payload path, load address and record size
// are stored while reading and may already be changed when false is returned.
bool ParseDescription(const std::string& text, const std::string& baseDir, Description& out,
                      std::string& error) {
    std::map<std::string, std::string> single;
    std::vector<std::pair<uint32_t, uint32_t>> locaters;
    std::vector<std::vector<uint32_t>> locaterWords;
    std::vector<std::pair<std::string, std::string>> libInfos;
    std::vector<bool> libInfoHasSecond;
    std::string swInfo;
    bool haveSwInfo = false;
    Bytes mapInfo;
    bool haveMapInfo = false;
    bool havePayload = false, haveAddress = false;

    std::istringstream in(text);
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank lines and comments are skipped, so the number in an error matches
        // the line in the text.
        ++lineNo;
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        // Only the first '=' separates, so a value may contain more of them. A '#' likewise starts
        // a comment only at the beginning of a line.
        const size_t eq = t.find('=');
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        if (eq == std::string::npos) return fail("expected key = value");
        const std::string key = Trim(t.substr(0, eq));
        const std::string value = Trim(t.substr(eq + 1));
        if (key == "Locater") {
            const auto w = Words(value);
            uint32_t a = 0, b = 0;
            if (w.size() != 2 || !ParseNumber(w[0], 0xFFFFFFFF, a) || !ParseNumber(w[1], 0xFFFFFFFF, b))
                return fail("Locater needs two numbers");
            locaters.emplace_back(a, b);
        } else if (key == "LocaterWord") {
            const auto w = Words(value);
            std::vector<uint32_t> v(4);
            if (w.size() != 4) return fail("LocaterWord needs four numbers");
            for (int i = 0; i < 4; ++i)
                if (!ParseNumber(w[i], 0xFFFF, v[i])) return fail("LocaterWord needs four 16-bit numbers");
            locaterWords.push_back(v);
        } else if (key == "LibInfo") {
            const size_t bar = value.find('|');
            const std::string a = Trim(value.substr(0, bar));
            // "name" and "name |" both give an empty second text, yet the latter still gets a
            // second element. libInfoHasSecond keeps them apart and must grow in step with
            // libInfos.
            const std::string b = bar == std::string::npos ? "" : Trim(value.substr(bar + 1));
            // Both limits lie below the 63 bytes an element can carry, so Scrambled cannot throw
            // for these texts later.
            if (a.size() > 48 || b.size() > 32) return fail("LibInfo texts hold 48 and 32 characters");
            libInfos.emplace_back(a, b);
            libInfoHasSecond.push_back(bar != std::string::npos);
        } else if (key == "SwInfoText") {
            // The flag, not an empty swInfo, decides about the newline, so an empty first line is
            // kept: "" and then "b" give "\nb".
            if (haveSwInfo) swInfo += "\n";
            swInfo += value;
            haveSwInfo = true;
        } else if (key == "AddMapInfo") {
            if (!ParseHex(value, mapInfo)) return fail("AddMapInfo takes hexadecimal bytes");
            haveMapInfo = true;
        } else if (key == "Payload") {
            // A relative path is taken from baseDir; an absolute or empty one, or any path when
            // baseDir is empty, stays as written.
            out.payloadFile = value.empty() || value[0] == '/' || baseDir.empty() ? value : baseDir + "/" + value;
            havePayload = true;
        } else if (key == "LoadAddress") {
            // The limit follows from the three address bytes in MakeRecord.
            if (!ParseNumber(value, 0xFFFFFF, out.loadAddress)) return fail("LoadAddress is a 24-bit number");
            haveAddress = true;
        } else if (key == "RecordSize") {
            uint32_t n = 0;
            // Zero is refused because MakeRecords advances by this number.
            if (!ParseNumber(value, 64, n) || n == 0) return fail("RecordSize is 1 to 64");
            out.perRecord = n;
        } else {
            const auto f = Fields().find(key);
            if (f == Fields().end()) return fail("unknown key " + key);
            if (single.count(key)) return fail(key + " given twice");
            const Field& field = f->second;
            if (field.kind == Kind::Number || field.kind == Kind::Version) {
                uint32_t v = 0;
                if (!ParseNumber(value, field.max, v)) return fail(key + " is not a number in range");
            } else if (value.size() > field.max) {
                return fail(key + " holds at most " + std::to_string(field.max) + " characters");
            }
            // Kept as text even for numbers; the check above has passed by now, so `num` can
            // convert it again later without looking for errors.
            single[key] = value;
        }
    }
    if (havePayload != haveAddress) {
        error = "Payload and LoadAddress go together";
        return false;
    }
    // Checked only after the last line, since the length is that of all the pieces together with
    // the newlines between them.
    if (haveSwInfo && swInfo.size() > kXbiSwInfoLimit) {
        error = "SwInfoText is longer than 65535 bytes";
        return false;
    }
    // The size is written through Be16 below, which would silently cut off anything larger.
    if (haveMapInfo && mapInfo.size() > 0xFFFF) {
        error = "AddMapInfo is longer than 65535 bytes";
        return false;
    }

    auto num = [&](const std::string& key, uint32_t dflt) {
        const auto it = single.find(key);
        return it == single.end() ? dflt : static_cast<uint32_t>(std::strtoull(it->second.c_str(), nullptr, 0));
    };
    auto str = [&](const std::string& key) {
        const auto it = single.find(key);
        return it == single.end() ? std::string() : it->second;
    };
    auto has = [&](std::initializer_list<const char*> keys) {
        for (const char* k : keys)
            if (single.count(k)) return true;
        return false;
    };
    // Splits a decimal version into two bytes: 1234 becomes 12 and 34, and 95 becomes 0 and 95.
    auto version = [](uint32_t v) { return Bytes{static_cast<uint8_t>(v / 100), static_cast<uint8_t>(v % 100)}; };

    // Below version 95 (and without a version) the texts go in the old form.
    const bool oldForm = num("HeaderVersion", 0) < kXbiOldScrambleBelow;
    HeaderBuilder b;
    if (has({"HeaderVersion"})) b.Raw(kXbiHeaderVersion, version(num("HeaderVersion", 0)));
    if (has({"RequiredToolVersion"})) b.Raw(kXbiRequiredToolVersion, version(num("RequiredToolVersion", 0)));
    // One of the two keys is enough to write the element; the missing half goes in as an empty
    // string and DateTime fills it with zero bytes.
    if (has({"SwDate", "SwTime"})) b.DateTime(kXbiSwDateTime, str("SwDate"), str("SwTime"), oldForm);
    if (has({"Date19", "Time19"})) b.DateTime(kXbiDateTime19, str("Date19"), str("Time19"), oldForm);
    for (const auto& w : locaterWords) {
        Bytes d;
        for (uint32_t v : w) {
            const Bytes x = Be16(v);
            d.insert(d.end(), x.begin(), x.end());
        }
        b.Raw(kXbiLocaterWord, d);
    }
    // The closing element goes out only if the list has entries; without LocaterWord lines nothing
    // of it appears.
    if (!locaterWords.empty()) b.Raw(kXbiLocaterWordListEnd, {});
    for (const auto& [key, type] : {std::pair<const char*, uint8_t>{"Text22", kXbiText22},
                                    {"Text23", kXbiText23}, {"Lg", kXbiLg}})
        if (has({key})) b.Scrambled(type, str(key), oldForm);
    if (has({"Value27"})) b.Raw(kXbiValue27, Be32(num("Value27", 0)));
    if (has({"Svn"})) b.Raw(kXbiSvn, Be16(num("Svn", 0)));
    if (haveSwInfo) {
        // The total length goes ahead of the data and the end element behind it. Scrambling does
        // not change the length, so this is also the number of bytes in the chunks. An empty text
        // still gets its size of 0 and the end element.
        b.Raw(kXbiSwInfoSize, Be32(static_cast<uint32_t>(swInfo.size())));
        AddChunked(b, kXbiSwInfoData, Bytes(swInfo.begin(), swInfo.end()), true, oldForm);
        b.Raw(kXbiSwInfoEnd, {});
    }
    if (has({"SwSize"})) b.Raw(kXbiSwSize, Be32(num("SwSize", 0)));
    if (has({"Value36"})) b.Raw(kXbiValue36, Be16(num("Value36", 0)));
    if (has({"StampAddress"})) b.Raw(kXbiStampAddress, Be32(num("StampAddress", 0)));
    if (has({"Value39"})) b.Raw(kXbiValue39, Be32(num("Value39", 0)));
    for (const auto& [key, type] : {std::pair<const char*, uint8_t>{"MobileName", kXbiMobileName},
                                    {"Text41", kXbiText41}, {"Text42", kXbiText42}})
        if (has({key})) b.Scrambled(type, str(key), oldForm);
    for (size_t i = 0; i < libInfos.size(); ++i) {
        // Written in the full form whatever the header version, and each second text directly
        // follows its first, as no index links the two.
        b.Scrambled(kXbiLibInfo1, libInfos[i].first, false);
        if (libInfoHasSecond[i]) b.Scrambled(kXbiLibInfo2, libInfos[i].second, false);
    }
    for (const auto& [first, second] : locaters) {
        Bytes d = Be32(first);
        const Bytes s = Be32(second);
        d.insert(d.end(), s.begin(), s.end());
        b.Raw(kXbiLocater, d);
    }
    if (has({"AsicType"})) b.Raw(kXbiAsicType, {static_cast<uint8_t>(num("AsicType", 0))});
    if (has({"WriteEnable"})) b.Raw(kXbiWriteEnable, {static_cast<uint8_t>(num("WriteEnable", 0))});
    if (has({"Value51"})) b.Raw(kXbiValue51, Be16(num("Value51", 0)));
    if (has({"ChipType"})) b.Raw(kXbiChipType, {static_cast<uint8_t>(num("ChipType", 0))});
    if (has({"NoIgnitionTest"})) b.Raw(kXbiNoIgnitionTest, {static_cast<uint8_t>(num("NoIgnitionTest", 0))});
    if (has({"SplitValue1", "SplitValue2", "SplitValue3", "SplitValue4"})) {
        Bytes d;
        // The values are told apart by position alone, so one given key writes all 16 bytes, with
        // zeros for those left out.
        for (const char* k : {"SplitValue1", "SplitValue2", "SplitValue3", "SplitValue4"}) {
            const Bytes x = Be32(num(k, 0));
            d.insert(d.end(), x.begin(), x.end());
        }
        b.Raw(kXbiSplitValues, d);
    }
    if (has({"SplitIdAddress", "SplitId"})) {
        // Each half has its own default: SplitId = 0x12345678 alone gives 00 07 FF E0 12 34 56 78.
        Bytes d = Be32(num("SplitIdAddress", 0x0007FFE0));
        const Bytes x = Be32(num("SplitId", 0xFFFFFFFF));
        d.insert(d.end(), x.begin(), x.end());
        b.Raw(kXbiSplitId, d);
    }
    if (has({"AlignmentType"})) b.Raw(kXbiAlignmentType, Be16(num("AlignmentType", 1)));
    if (has({"Compression"})) b.Raw(kXbiCompression, {static_cast<uint8_t>(num("Compression", 0))});
    // Any one of these keys writes all 12 bytes, in the order of the calls below and not of the
    // key names. Words left out become 0 and bytes left out become 2: CompWord1 = 5 alone gives 00
    // 05 00 00 02 02 and six zero bytes.
    if (has({"CompWord1", "CompWord2", "CompWord3", "CompWord4", "CompWord5", "CompByte1", "CompByte2"})) {
        Bytes d;
        auto put16 = [&](const char* k) {
            const Bytes x = Be16(num(k, 0));
            d.insert(d.end(), x.begin(), x.end());
        };
        put16("CompWord1");
        put16("CompWord2");
        d.push_back(static_cast<uint8_t>(num("CompByte1", 2)));
        d.push_back(static_cast<uint8_t>(num("CompByte2", 2)));
        put16("CompWord3");
        put16("CompWord4");
        put16("CompWord5");
        b.Raw(kXbiCompParams, d);
    }
    if (has({"BaseSwDate", "BaseSwTime"}))
        b.DateTime(kXbiBaseSwDateTime, str("BaseSwDate"), str("BaseSwTime"), false);
    // This element and the date and texts around it pass false for oldForm, so they are scrambled
    // in full even below version 95.
    if (has({"Date60", "Time60"})) b.DateTime(kXbiDateTime60, str("Date60"), str("Time60"), false);
    if (has({"Text61"})) b.Scrambled(kXbiText61, str("Text61"), false);
    if (has({"Text62"})) b.Scrambled(kXbiText62, str("Text62"), false);
    if (has({"SwType"})) b.Raw(kXbiSwType, {static_cast<uint8_t>(num("SwType", 0))});
    if (haveMapInfo) {
        b.Raw(kXbiAddMapInfoSize, Be16(static_cast<uint32_t>(mapInfo.size())));
        // Uses the same size, data, end sequence as the SwInfo text, but with a 16-bit size and
        // unscrambled data.
        AddChunked(b, kXbiAddMapInfoData, mapInfo, false, false);
        b.Raw(kXbiAddMapInfoEnd, {});
    }
    // Set only here, so a failed parse leaves the header that `out` held before.
    out.header = b.Build();
    return true;
}

} // namespace xbiw
