// The bilingual message catalogue. Each language is one block: 207 little-endian offsets
// from the start of the block, then the NUL-terminated code page 437 texts in number order.
// The blocks are laid out by the compiler from the text lists, so nothing is loaded at run
// time and a text can only be reached through its offset.
#include "console/messages.h"

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "vpc/vpc.h"

namespace {

// Code page 437 bytes are written as \x escapes; a text that goes on with a hex digit
// after one is split into two literals.
constexpr const char* kEnglishTexts[] = {
#include "console/messages_en.inc"
};

// Umlauts as two letters, except in the help texts 169 to 198, which use code page 437.
constexpr const char* kGermanTexts[] = {
#include "console/messages_de.inc"
};

static_assert(std::size(kEnglishTexts) == kMessageCount, "English catalogue is incomplete");
static_assert(std::size(kGermanTexts) == kMessageCount, "German catalogue is incomplete");

using TextList = const char* const (&)[kMessageCount];

constexpr size_t kOffsetsSize = 2 * size_t{kMessageCount};

constexpr size_t TextLength(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

constexpr size_t BlockSize(TextList texts) {
    size_t size = kOffsetsSize;
    for (const char* text : texts) {
        size += TextLength(text) + 1;
    }
    return size;
}

template <size_t Size>
constexpr std::array<uint8_t, Size> BuildBlock(TextList texts) {
    std::array<uint8_t, Size> block{};
    size_t at = kOffsetsSize;
    for (size_t number = 0; number < kMessageCount; ++number) {
        block[2 * number] = static_cast<uint8_t>(at & 0xFF);
        block[2 * number + 1] = static_cast<uint8_t>(at >> 8);
        for (const char* p = texts[number]; *p != '\0'; ++p) {
            block[at++] = static_cast<uint8_t>(*p);
        }
        block[at++] = 0;
    }
    return block;
}

constexpr auto kEnglishBlock = BuildBlock<BlockSize(kEnglishTexts)>(kEnglishTexts);
constexpr auto kGermanBlock = BuildBlock<BlockSize(kGermanTexts)>(kGermanTexts);

// Offsets are 16-bit: a block must fit in one 64 KiB segment.
static_assert(kEnglishBlock.size() < 0x10000, "English catalogue exceeds 64 KiB");
static_assert(kGermanBlock.size() < 0x10000, "German catalogue exceeds 64 KiB");

// The language in use; German until the configuration has been read.
const uint8_t* g_currentTable = kGermanBlock.data();

} // namespace

const uint8_t* MsgTableEnglish() { return kEnglishBlock.data(); }

const uint8_t* MsgTableGerman() { return kGermanBlock.data(); }

const char* MsgText(uint16_t number) {
    const uint8_t* table = g_currentTable;
    const uint16_t offset =
        static_cast<uint16_t>(table[2 * number] | (table[2 * number + 1] << 8));
    return reinterpret_cast<const char*>(table + offset);
}

void MsgSetDefaultLanguage() { g_currentTable = kGermanBlock.data(); }

uint16_t MsgSetLanguage(uint16_t code) {
    g_currentTable = (code == 1) ? kEnglishBlock.data() : kGermanBlock.data();
    return code;
}

namespace {
char g_lastPrinted[512] = {};
} // namespace

void MsgPrint(unsigned number, ...) {
    va_list args;
    va_start(args, number);
    va_list copy;
    va_copy(copy, args);
    vpc::VPrintf(MsgText(number), args);
    va_end(args);
    char text[sizeof g_lastPrinted];
    std::vsnprintf(text, sizeof text, MsgText(number), copy);
    va_end(copy);
    for (const char* c = text; *c; ++c)
        if (*c != ' ' && *c != '\n' && *c != '\r' && *c != '\t') {
            std::memcpy(g_lastPrinted, text, sizeof text);
            break;
        }
}

const char* MsgLastPrinted() { return g_lastPrinted; }
