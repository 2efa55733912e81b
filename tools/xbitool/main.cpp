// xbitool: makes, shows and checks XBI images, packs an image into the program, and sums up
// the update log.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "hostfile/hostfile.h"
#include "xbi/xbifile.h"
#include "xbi/xbiheader.h"
#include "xbiwriter.h"
#include "logsummary.h"
#include "toolcli/toolcli.h"
#include "vpc/places.h"

namespace {

constexpr int kExitOk = 0, kExitBad = 1;

// What an input read whole may hold. A description of every key, its lists hundreds of
// entries long, stays far below a megabyte.
constexpr uint64_t kDescriptionLimit = 1 << 20;
// Record addresses have 24 bits: no payload, and no flash the image can describe, is larger.
constexpr uint32_t kAddressSpace = 0x1000000;
// A dump line holds 32 bytes in 104 characters ("AAAAAA:" and " hh" each): the whole 24-bit
// flash is 54.5 MB of text.
constexpr uint64_t kDumpLimit = 64u << 20;
// Some half a million updates of a station.
constexpr uint64_t kLogLimit = 256u << 20;
constexpr mode_t kOutputMode = 0666, kProgramMode = 0777;

constexpr const char kUsage[] =
    "usage: xbitool build DESCRIPTION OUT      make a plain image from a description\n"
    "       xbitool info IMAGE                 show the header and check every record\n"
    "       xbitool pack IMAGE PROGRAM OUT     append an image to a copy of the program\n"
    "       xbitool records PAYLOAD ADDRESS OUT  make an update-software file\n"
    "       xbitool compare IMAGE DUMP         compare a phone's flash dump with the image\n"
    "       xbitool log [--date YYYY-MM-DD] [LOG]  a day's updates per port and failures by cause\n"
    "                                          (today; LOG: $TAVO_LOG, else updates.jsonl in\n"
    "                                          $XDG_STATE_HOME/tavo or ~/.local/state/tavo)\n"
    "       xbitool --help | --version\n"
    "exit status: 0 done, 1 bad input (unreadable file, bad description, damaged image),\n"
    "2 wrong command line. man xbitool describes the description keys.\n";

// A wrong command line: one line that says what is wrong.
int Wrong(const std::string& what) { return toolcli::Wrong("xbitool", what); }

// Returns the status so that a caller can print and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "xbitool: %s\n", message.c_str());
    return kExitBad;
}

// The reader's German diagnostic, on one line.
std::string ReaderText() {
    std::string t = GetLastErrorText();
    for (char& c : t)
        if (c == '\n') c = ' ';
    // Drops the leading blanks, including those that were line breaks; a text of nothing but
    // blanks becomes empty.
    const size_t a = t.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : t.substr(a);
}

// An image to read must be a plain file that can hold one: the reader below would block on a
// pipe, read a device for ever, and wrap its 32-bit offsets past 4 GiB.
std::string ImageFileProblem(const std::string& path) {
    namespace fs = std::filesystem;
    // An empty result means the file can be used. The status follows symbolic links, so a link to
    // a regular file passes.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) return "no such file";
    if (fs::is_directory(st)) return "is a directory, not an image";
    if (!fs::is_regular_file(st)) return "is not a regular file (a pipe or a device), not an image";
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return "cannot get its size: " + ec.message();
    if (size > 0xFFFFFFFFu) return "file too large for an image (more than 4 GiB, beyond its 32-bit offsets)";
    // Pack compares this exact wording to let short files through, so the two texts must change
    // together.
    if (size < kXbiKennungLength) return "file too short for an image";
    return "";
}

// The same file under another name too (a link, ./x against x).
bool SameFile(const std::string& a, const std::string& b) {
    // When a file does not exist yet, equivalent gives no match, so a new output name counts as
    // different from the input.
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// "a/b/x.txt" gives "a/b"; a bare file name gives an empty string.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int Build(const std::string& descPath, const std::string& outPath) {
    if (SameFile(descPath, outPath)) return Fail(outPath + ": the output would overwrite the description");
    std::string text, error;
    if (!hostfile::ReadRegularFile(descPath, kDescriptionLimit, "description", text, error)) return Fail("cannot read " + error);
    xbiw::Description d;
    if (!xbiw::ParseDescription(text, DirectoryOf(descPath), d, error)) return Fail(descPath + ": " + error);
    xbiw::Bytes image = d.header;
    if (!d.payloadFile.empty()) {
        if (SameFile(d.payloadFile, outPath)) return Fail(outPath + ": the output would overwrite the payload");
        std::string payload;
        if (!hostfile::ReadRegularFile(d.payloadFile, kAddressSpace, "payload", payload, error)) return Fail("cannot read " + error);
        if (d.loadAddress + uint64_t{payload.size()} > kAddressSpace)
            return Fail("payload reaches past the 24-bit address range");
        const xbiw::Bytes records =
            xbiw::MakeRecords(xbiw::Bytes(payload.begin(), payload.end()), d.loadAddress, d.perRecord);
        image.insert(image.end(), records.begin(), records.end());
    }
    if (!hostfile::ReplaceFile(outPath, image.data(), image.size(), kOutputMode, error)) return Fail(error);
    return kExitOk;
}

// The three helpers print one "name = value" line each, numbers in decimal or as eight hex digits:
// 0x1F appears as 0x0000001F.
void PrintText(const char* name, const char* value) { std::printf("%s = %s\n", name, value); }
void PrintNumber(const char* name, uint32_t value) { std::printf("%s = %" PRIu32 "\n", name, value); }
void PrintHex(const char* name, uint32_t value) { std::printf("%s = 0x%08" PRIX32 "\n", name, value); }

// Follows the header's linked lists and pointers, so it has to run before FreeHeaderLists, as it
// does in Info.
void PrintHeader(const XbiHeader& h) {
    PrintNumber("HeaderVersion", h.HeaderVersion);
    PrintNumber("RequiredToolVersion", h.RequiredToolVersion);
    PrintText("SwDate", h.SwDate);
    PrintText("SwTime", h.SwTime);
    PrintText("Date19", h.Date19);
    PrintText("Time19", h.Time19);
    PrintText("Text22", h.Text22);
    PrintText("Text23", h.Text23);
    PrintText("Lg", h.Lg);
    PrintNumber("Svn", h.Svn);
    PrintHex("Value27", h.Value27);
    PrintHex("Value39", h.Value39);
    PrintHex("StampAddress", h.StampAddress);
    PrintNumber("Value36", h.Value36);
    PrintNumber("SwSize", h.SwSize);
    for (const LocaterWordEntry* e = h.LocaterWordList; e; e = e->Next)
        std::printf("LocaterWord = 0x%04X 0x%04X 0x%04X 0x%04X\n", e->Words[0], e->Words[1],
                    e->Words[2], e->Words[3]);
    PrintNumber("SwInfoLength", h.SwInfoLength);
    if (h.SwInfoText) {
        // One line of the description per line of the text.
        std::string text(reinterpret_cast<const char*>(h.SwInfoText), h.SwInfoLength);
        size_t at = 0;
        for (;;) {
            // At the last line nl is npos, and nl - at is then still large enough for substr to
            // take the whole rest. "A\nB" prints two lines, and a text ending in a line break
            // prints a last empty one.
            const size_t nl = text.find('\n', at);
            PrintText("SwInfoText", text.substr(at, nl - at).c_str());
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
    }
    PrintText("MobileName", h.MobileName);
    PrintText("Text41", h.Text41);
    PrintText("Text42", h.Text42);
    PrintNumber("SwType", h.SwType);
    for (const LocaterEntry* e = h.LocaterList; e; e = e->Next)
        std::printf("Locater = 0x%08" PRIX32 " 0x%08" PRIX32 "\n", e->Value1, e->Value2);
    for (const LibInfoEntry* e = h.LibInfoList; e; e = e->Next) {
        // strnlen and the %.*s precision keep within the arrays even when a text fills its field
        // with no NUL. An empty second text is left out together with its bar.
        const int n1 = static_cast<int>(strnlen(e->Text1, sizeof e->Text1));
        const int n2 = static_cast<int>(strnlen(e->Text2, sizeof e->Text2));
        if (n2)
            std::printf("LibInfo = %.*s | %.*s\n", n1, e->Text1, n2, e->Text2);
        else
            std::printf("LibInfo = %.*s\n", n1, e->Text1);
    }
    PrintNumber("AsicType", h.AsicType);
    PrintNumber("WriteEnable", h.WriteEnable);
    PrintNumber("Value51", h.Value51);
    PrintNumber("ChipType", h.ChipType);
    PrintNumber("NoIgnitionTest", h.NoIgnitionTest);
    PrintHex("SplitValue1", h.SplitValue1);
    PrintHex("SplitValue2", h.SplitValue2);
    PrintHex("SplitValue3", h.SplitValue3);
    PrintHex("SplitValue4", h.SplitValue4);
    PrintHex("SplitId", h.SplitId);
    PrintHex("SplitIdAddress", h.SplitIdAddress);
    PrintNumber("AlignmentType", h.AlignmentType);
    PrintNumber("Compression", h.Compression);
    PrintNumber("CompWord1", h.CompWord1);
    PrintNumber("CompWord2", h.CompWord2);
    PrintNumber("CompWord3", h.CompWord3);
    PrintNumber("CompWord4", h.CompWord4);
    PrintNumber("CompWord5", h.CompWord5);
    PrintNumber("CompByte1", h.CompByte1);
    PrintNumber("CompByte2", h.CompByte2);
    PrintText("BaseSwDate", h.BaseSwDate);
    PrintText("BaseSwTime", h.BaseSwTime);
    PrintText("Date60", h.Date60);
    PrintText("Time60", h.Time60);
    PrintText("Text61", h.Text61);
    PrintText("Text62", h.Text62);
    PrintNumber("AddMapInfoSize", h.AddMapInfoSize);
    if (h.AddMapInfo) {
        std::printf("AddMapInfo =");
        for (uint32_t i = 0; i < h.AddMapInfoSize; ++i) std::printf(" %02X", h.AddMapInfo[i]);
        std::printf("\n");
    }
    PrintNumber("AddMapInfoComplete", h.AddMapInfoComplete);
}

// Works in the order the reader needs: identification, header, InitFileInfo, then the data blocks.
// The header is printed before the records are checked, so an image with a damaged data area still
// shows its header ahead of the error.
int Info(const std::string& imagePath) {
    const char* name = imagePath.c_str();
    if (const std::string why = ImageFileProblem(imagePath); !why.empty()) return Fail(imagePath + ": " + why);
    uint16_t embedded = 0;
    if (ReadKennung(name, &embedded) != 0) return Fail(imagePath + ": " + ReaderText());
    XbiHeader header;
    uint32_t headerLength = 0;
    const int16_t r = ReadXbiHeader(&headerLength, &header, name);
    if (r != 0) {
        FreeHeaderLists(&header);
        // kXbiHeaderBad gets a text of its own; the other results use the reader's diagnostic.
        const std::string why = r == kXbiHeaderBad ? "signature or an element is damaged" : ReaderText();
        return Fail(imagePath + ": header unreadable (result " + std::to_string(r) + "): " + why);
    }
    if (InitFileInfo(name) != 0) {
        FreeHeaderLists(&header);
        return Fail(imagePath + ": " + ReaderText());
    }
    const XbiFileInfo& info = GetXbiFileInfo();
    std::printf("# %s\n", imagePath.c_str());
    if (info.Embedded)
        std::printf("# appended image at offset %" PRIu32 ", %" PRIu32 " bytes\n", info.ImageStart,
                    info.ImageLength);
    else
        std::printf("# plain image file\n");
    std::printf("# header length %" PRIu32 "\n", headerLength);
    PrintHeader(header);
    FreeHeaderLists(&header);

    // DataEnd is the offset just behind the last data byte, so the difference is the length.
    const uint32_t dataLength = info.DataEnd - info.DataStart;
    // 60000 stays below 65536, so the size given to ReadDataBlock fits its 16-bit parameter. The
    // reserve is taken off that size and passed separately.
    std::vector<uint8_t> buffer(60000);
    uint32_t records = 0;
    // Starts at 1 so that at least one block is requested; after that ReadDataBlock sets it. No
    // offset is passed in, as the reader keeps its own position between the calls.
    uint16_t more = 1;
    while (more) {
        uint16_t bytes = 0, count = 0;
        const int16_t rr = ReadDataBlock(&more, &bytes, &count, name, buffer.data(),
                                         static_cast<uint16_t>(buffer.size() - kXbiRecordReserve),
                                         kXbiRecordReserve, nullptr);
        // Added before the result is tested, so that the records counted in a block that turns out
        // damaged are part of the number in the message.
        records += count;
        if (rr == kDataBlockDamaged) {
            std::printf("# data area: %" PRIu32 " bytes from offset %" PRIu32 "\n", dataLength, info.DataStart);
            // The position counts from the start of the data area; DataStart is added for the file
            // offset. Position 100 with DataStart 500 is reported as file offset 600.
            const uint32_t at = GetDataPosition();
            return Fail(imagePath + ": damaged data record at data-area offset " + std::to_string(at) +
                        " (file offset " + std::to_string(info.DataStart + at) + ") after " +
                        std::to_string(records) + " good records");
        }
        if (rr != kDataBlockOk) return Fail(imagePath + ": data area unreadable: " + ReaderText());
    }
    std::printf("# data area: %" PRIu32 " bytes from offset %" PRIu32 ", %" PRIu32 " records, all good\n",
                dataLength, info.DataStart, records);
    return kExitOk;
}

// Streams a checked plain file into the output: a program and its image need not fit in memory.
bool CopyInto(hostfile::Replacement& out, const std::string& path, uint64_t* copied, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    char block[1 << 16];
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = path + ": " + std::strerror(errno);
        if (n <= 0 || !out.Write(block, static_cast<size_t>(n), error)) {
            ::close(fd);
            if (copied) *copied = total;
            return n == 0;
        }
        total += static_cast<uint64_t>(n);
        if (total > 0xFFFFFFFFu) {
            ::close(fd);
            error = path + ": grew past 4 GiB while it was read";
            return false;
        }
    }
}

int Pack(const std::string& imagePath, const std::string& programPath, const std::string& outPath) {
    for (const std::string& in : {imagePath, programPath}) {
        if (const std::string why = ImageFileProblem(in); !why.empty() && why != "file too short for an image")
            return Fail(in + ": " + why);
        if (SameFile(in, outPath)) return Fail(outPath + ": the output would overwrite " + in);
    }
    uint16_t embedded = 0;
    if (ReadKennung(imagePath.c_str(), &embedded) != 0) return Fail(imagePath + ": " + ReaderText());
    if (embedded) return Fail(imagePath + " is itself a file with an appended image");
    XbiHeader header;
    uint32_t headerLength = 0;
    const int16_t r = ReadXbiHeader(&headerLength, &header, imagePath.c_str());
    FreeHeaderLists(&header);
    if (r != 0) return Fail(imagePath + ": not an XBI image (header result " + std::to_string(r) + ")");
    if (ReadKennung(programPath.c_str(), &embedded) != 0) return Fail(programPath + ": " + ReaderText());
    if (embedded) return Fail(programPath + " already carries an image");
    hostfile::Replacement out;
    std::string error;
    uint64_t imageLength = 0;
    if (!out.Open(outPath, kProgramMode, error) || !CopyInto(out, programPath, nullptr, error) ||
        !CopyInto(out, imagePath, &imageLength, error))
        return Fail(error);
    const xbiw::Bytes trailer = xbiw::ImageTrailer(static_cast<uint32_t>(imageLength));
    if (!out.Write(trailer.data(), trailer.size(), error) || !out.Commit(error)) return Fail(error);
    return kExitOk;
}

int Records(const std::string& payloadPath, const std::string& addressText, const std::string& outPath) {
    char* end = nullptr;
    const unsigned long long address = std::strtoull(addressText.c_str(), &end, 0);
    if (addressText.empty() || *end != '\0' || addressText[0] == '-' || address > 0xFFFFFF)
        return Fail("ADDRESS must be a 24-bit number, not " + addressText);
    if (SameFile(payloadPath, outPath)) return Fail(outPath + ": the output would overwrite the payload");
    std::string payload, error;
    if (!hostfile::ReadRegularFile(payloadPath, kAddressSpace, "payload", payload, error)) return Fail("cannot read " + error);
    if (payload.empty()) return Fail(payloadPath + " is empty");
    if (address + payload.size() > kAddressSpace) return Fail("payload reaches past the 24-bit address range");
    const xbiw::Bytes records =
        xbiw::MakeRecords(xbiw::Bytes(payload.begin(), payload.end()), static_cast<uint32_t>(address));
    if (!hostfile::ReplaceFile(outPath, records.data(), records.size(), kOutputMode, error)) return Fail(error);
    return kExitOk;
}

// Bytes by 24-bit address (a record may reach a little past the last address): the whole
// address space in flat arrays costs less than a map of a full flash.
class ByteSpace {
public:
    static constexpr uint32_t kSize = kAddressSpace + 256;
    ByteSpace() : value_(kSize), present_(kSize) {}
    bool Has(uint32_t a) const { return a < kSize && present_[a]; }
    uint8_t At(uint32_t a) const { return value_[a]; }
    void Set(uint32_t a, uint8_t v) {
        value_[a] = v;
        if (!present_[a]) ++count_;
        present_[a] = true;
    }
    size_t Count() const { return count_; }

private:
    std::vector<uint8_t> value_;
    std::vector<bool> present_;
    size_t count_ = 0;
};

// The data bytes of the image's records by address.
bool ImageBytes(const std::string& imagePath, ByteSpace& bytes, uint32_t& records, uint32_t& stampAddress,
                uint16_t& swType, std::string& error) {
    const char* name = imagePath.c_str();
    if (const std::string why = ImageFileProblem(imagePath); !why.empty()) {
        error = imagePath + ": " + why;
        return false;
    }
    XbiHeader header;
    uint32_t headerLength = 0;
    const int16_t r = ReadXbiHeader(&headerLength, &header, name);
    stampAddress = header.StampAddress;
    swType = header.SwType;
    FreeHeaderLists(&header);
    if (r != 0) {
        error = imagePath + ": header unreadable (result " + std::to_string(r) + ")";
        return false;
    }
    if (InitFileInfo(name) != 0) {
        error = imagePath + ": " + ReaderText();
        return false;
    }
    std::vector<uint8_t> buffer(60000);
    records = 0;
    for (uint16_t more = 1; more;) {
        uint16_t length = 0, count = 0;
        const int16_t rr = ReadDataBlock(&more, &length, &count, name, buffer.data(),
                                         static_cast<uint16_t>(buffer.size() - kXbiRecordReserve),
                                         kXbiRecordReserve, nullptr);
        if (rr != 0) {
            error = imagePath + ": data area unreadable or damaged";
            return false;
        }
        for (uint32_t at = 0; at + 5 <= length;) {
            const uint8_t* rec = buffer.data() + at;
            const uint32_t address = (uint32_t{rec[0]} << 16) | (uint32_t{rec[1]} << 8) | rec[2];
            for (uint32_t i = 0; i < rec[3]; ++i) bytes.Set(address + i, rec[4 + i]);
            at += rec[3] + 5u;
            ++records;
        }
    }
    return true;
}

bool ParseHex(const std::string& text, size_t maxDigits, uint32_t& value) {
    if (text.empty() || text.size() > maxDigits) return false;
    value = 0;
    for (const char c : text) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// phonesim's flash dump: "AAAAAA: hh hh ..." per line, each byte once. Bytes beyond the
// 24-bit range cannot be the image's: the first of them is kept in beyond.
bool DumpBytes(const std::string& dumpPath, ByteSpace& bytes, uint64_t& beyond, std::string& error) {
    std::string text;
    if (!hostfile::ReadRegularFile(dumpPath, kDumpLimit, "flash dump", text, error)) {
        error = "cannot read " + error;
        return false;
    }
    beyond = ~uint64_t{0};
    int lineNumber = 0;
    std::istringstream in(text);
    const auto bad = [&](const std::string& what) {
        error = dumpPath + ":" + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string address;
        words >> address;
        uint32_t at = 0;
        if (address.size() < 3 || address.back() != ':' || !ParseHex(address.substr(0, address.size() - 1), 8, at))
            return bad("not a dump line");
        for (std::string hex; words >> hex; ++at) {
            uint32_t value = 0;
            if (hex.size() != 2 || !ParseHex(hex, 2, value)) return bad("\"" + hex + "\" is not a byte (two hex digits)");
            if (at >= ByteSpace::kSize) {
                if (at < beyond) beyond = at;
                continue;
            }
            if (bytes.Has(at)) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "0x%06" PRIX32, at);
                return bad(std::string("the byte at ") + buf + " appears a second time");
            }
            bytes.Set(at, static_cast<uint8_t>(value));
        }
    }
    return true;
}

// dd.mm.yyhh:mm:ss
bool IsStamp(const std::string& t) {
    // A 9 in the form stands for any digit; other characters must match exactly. Only the shape is
    // tested, so a month of 13 passes.
    static const char kForm[] = "99.99.9999:99:99";
    // Must come first, since the loop indexes 16 characters of t.
    if (t.size() != 16) return false;
    for (size_t i = 0; i < 16; ++i)
        if (kForm[i] == '9' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != kForm[i]) return false;
    return true;
}

// Software types whose update ends without a date stamp: EEPROM-simulation and voice-memo
// data, and split software.
bool StampedType(uint16_t swType) { return swType != 1 && swType != 2 && swType != 4 && swType != 5; }

// Equal when the flash holds every data byte of the image and, besides them, exactly the
// 16 bytes of a date stamp at the header's stamp address (nothing for the types without one).
int Compare(const std::string& imagePath, const std::string& dumpPath) {
    // Read and checked before anything is compared: an input that cannot be read is an error,
    // not a difference.
    auto image = std::make_unique<ByteSpace>(), flash = std::make_unique<ByteSpace>();
    uint32_t records = 0, stampAddress = 0;
    uint16_t swType = 0;
    uint64_t beyond = 0;
    std::string error;
    if (!ImageBytes(imagePath, *image, records, stampAddress, swType, error) ||
        !DumpBytes(dumpPath, *flash, beyond, error))
        return Fail(error);
    const bool stamped = StampedType(swType);
    for (uint32_t address = 0; address < ByteSpace::kSize; ++address) {
        if (!image->Has(address)) continue;
        if (!flash->Has(address)) {
            std::printf("flash dump differs from the image: nothing programmed at 0x%06" PRIX32 "\n", address);
            return kExitBad;
        }
        if (flash->At(address) != image->At(address)) {
            std::printf("flash dump differs from the image at 0x%06" PRIX32 ": image %02X, flash %02X\n", address,
                        image->At(address), flash->At(address));
            return kExitBad;
        }
    }
    std::string stamp;
    const auto extra = [](uint64_t address) {
        std::printf("flash dump differs from the image: 0x%06" PRIX64 " is programmed, the image has no byte there\n",
                    address);
        return kExitBad;
    };
    for (uint32_t address = 0; address < ByteSpace::kSize; ++address) {
        if (!flash->Has(address) || image->Has(address)) continue;
        if (!stamped || address < stampAddress || address >= stampAddress + 16) return extra(address);
        stamp.push_back(static_cast<char>(flash->At(address)));
    }
    if (beyond != ~uint64_t{0}) return extra(beyond);
    if (!stamped) {
        std::printf("flash dump equals the image: %zu data bytes in %" PRIu32
                    " records (software type %u is written without a date stamp)\n",
                    image->Count(), records, static_cast<unsigned>(swType));
        return kExitOk;
    }
    if (!IsStamp(stamp)) {
        std::printf("flash dump holds the image's %zu data bytes but no date stamp at 0x%06" PRIX32 "\n",
                    image->Count(), stampAddress);
        return kExitBad;
    }
    std::printf("flash dump equals the image: %zu data bytes in %" PRIu32 " records, and the date stamp %.8s %.8s at "
                "0x%06" PRIX32 "\n",
                image->Count(), records, stamp.c_str(), stamp.c_str() + 8, stampAddress);
    return kExitOk;
}

// xbitool log [--date YYYY-MM-DD] [LOG]
int Log(int argc, char** argv) {
    std::string day, path;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--date") {
            if (++i == argc) return Wrong("--date takes a day, YYYY-MM-DD");
            day = argv[i];
            if (LocalDayOf(day + "T12:00:00Z").empty()) return Wrong("--date takes a day, YYYY-MM-DD, not " + day);
        } else if (a.size() > 1 && a[0] == '-') {
            return Wrong("unknown option " + a);
        } else if (path.empty()) {
            path = a;
        } else {
            return Wrong("log takes one LOG, not also " + a);
        }
    }
    if (path.empty()) {
        const char* named = std::getenv("TAVO_LOG");
        const std::string state = vpc::UserStateDirectory();
        if (named && *named) path = named;
        else if (!state.empty()) path = state + "/updates.jsonl";
        else return Wrong("no LOG named, and neither TAVO_LOG nor HOME is set");
    }
    if (day.empty()) {
        const time_t now = std::time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        day = text;
    }
    std::string text, error;
    if (!hostfile::ReadRegularFile(path, kLogLimit, "update log", text, error)) {
        std::fprintf(stderr, "xbitool: %s\n", error.c_str());
        return kExitBad;
    }
    int broken = 0;
    std::printf("%s: %s", path.c_str(), SummariseUpdateLog(text, day, broken).c_str());
    if (broken)
        std::fprintf(stderr, "xbitool: %s: %d line%s no update record\n", path.c_str(), broken,
                     broken == 1 ? " is" : "s are");
    return kExitOk;
}

int Run(int argc, char** argv) {
    if (argc < 2) return Wrong("a command is missing");
    const std::string command = argv[1];
    // main checks that standard output took the help or the version.
    if (toolcli::StandardOption(command, "xbitool", kUsage)) return kExitOk;
    if (command == "log") return Log(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.size() > 1 && a[0] == '-') return Wrong("unknown option " + a);
    }
    const struct {
        const char* name;
        int args;
        const char* synopsis;
    } commands[] = {{"build", 2, "DESCRIPTION OUT"},
                    {"info", 1, "IMAGE"},
                    {"pack", 3, "IMAGE PROGRAM OUT"},
                    {"records", 3, "PAYLOAD ADDRESS OUT"},
                    {"compare", 2, "IMAGE DUMP"}};
    for (const auto& c : commands) {
        if (command != c.name) continue;
        if (argc - 2 != c.args) return Wrong(command + " takes " + c.synopsis);
        if (command == "build") return Build(argv[2], argv[3]);
        if (command == "info") return Info(argv[2]);
        if (command == "pack") return Pack(argv[2], argv[3], argv[4]);
        if (command == "compare") return Compare(argv[2], argv[3]);
        return Records(argv[2], argv[3], argv[4]);
    }
    return Wrong("unknown command " + command);
}

} // namespace

int main(int argc, char** argv) {
    const int status = Run(argc, argv);
    // A listing that did not reach its reader (a full disk) is a failure too.
    if (!hostfile::StdoutWritten("xbitool")) return kExitBad;
    return status;
}
