// TAVO.INI as the technician (or anyone with the directory) writes it.
#include <cstring>

#include "fuzz_target.h"
#include "tavoini/settings.h"

namespace {

// A token of 100 characters or more ends the program on purpose (exit code 1, "Token buffer
// overflow"), which would end the fuzzer too. Inputs that might hold one are left out: those
// with a stretch of 99 bytes that lacks a line feed (ends a comment, a number, a keyword), a
// character other than a blank (ends a run of blanks) or, when there are quotes at all, a
// quote (ends a string). Shorter inputs are always taken.
bool MayOverflowAToken(const uint8_t* data, size_t size) {
    constexpr size_t kWindow = 99;
    if (size < kWindow) return false;
    const bool quotes = std::memchr(data, '"', size) != nullptr;
    size_t lastFeed = 0, lastSolid = 0, lastQuote = 0; // position + 1 of the last one seen
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') lastFeed = i + 1;
        if (c != ' ' && c != '\t' && c != '\n') lastSolid = i + 1;
        if (c == '"') lastQuote = i + 1;
        if (i + 1 < kWindow) continue;
        const size_t windowStart = i + 2 - kWindow; // position + 1 of the window's first byte
        if (lastFeed < windowStart || lastSolid < windowStart || (quotes && lastQuote < windowStart))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (MayOverflowAToken(data, size)) return 0;
    IniReset();
    IniSettings settings;
    IniSetDefaults(&settings);
    IniParseText(reinterpret_cast<const char*>(data), size, &settings);
    return 0;
}
