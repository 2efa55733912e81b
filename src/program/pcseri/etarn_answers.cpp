// The boot loader's answers that are more than one byte: its memory-test report after block 2
// and its first block once it runs.
#include <cstdio>
#include <cstring>

#include "pcseri/etarn.h"

namespace {

constexpr uint8_t kPrompt = 0xA5;
constexpr uint8_t kMiLoaderStarted = 0x01;

// The RAM test's report: FF FF FF 02 18 code check.
constexpr uint8_t kMemoryReportHead[] = {0xFF, 0xFF, 0xFF, 0x02, 0x18};
constexpr int kMemoryReportLength = 7;
constexpr uint8_t kMemoryErrorFF = 0x11, kMemoryErrorPattern = 0x12, kMemoryError00 = 0x13;

bool CheckByteFits(const uint8_t* bytes, int count) {
    uint8_t x = 0;
    for (int i = 0; i < count; ++i) x ^= bytes[i];
    return x == 0;
}

} // namespace

int ETarnAnswerLength(const uint8_t* answer, int count) {
    if (count == 0) return 1;
    switch (answer[0]) {
    case 0x06: case 0xA5: case 0x12: case 0x15: return 1; // a byte that stands alone
    default: break;
    }
    // A block: three lead bytes, the count N, N bytes, the check byte.
    if (count < 4) return 4;
    const int length = answer[3] + 5;
    return length > kETarnAnswerSize ? kETarnAnswerSize : length;
}

bool ETarnLoaderStarted(const uint8_t* answer, int count) {
    return count == 6 && answer[4] == kMiLoaderStarted && CheckByteFits(answer, count);
}

uint8_t ETarnAnswerAfterBlock2(const uint8_t* answer, int count, char* text, size_t textSize) {
    if (count == 0) return kETarnTimeout;
    if (count == 1 && answer[0] == kPrompt) return kETarnOk;
    if (count == kMemoryReportLength && std::memcmp(answer, kMemoryReportHead, sizeof kMemoryReportHead) == 0 &&
        CheckByteFits(answer, count)) {
        switch (answer[5]) {
        case kMemoryErrorFF: std::snprintf(text, textSize, "mobile memory error testing 0xFF"); return kETarnMemoryError;
        case kMemoryErrorPattern:
            std::snprintf(text, textSize, "mobile memory error testing patterns");
            return kETarnMemoryError;
        case kMemoryError00: std::snprintf(text, textSize, "mobile memory error testing 0x00"); return kETarnMemoryError;
        default: std::snprintf(text, textSize, "mobile reports an unknown error"); return kETarnUnknownError;
        }
    }
    // Whatever came instead, byte by byte as far as the text holds it.
    std::snprintf(text, textSize, "expecting prompt (0x%02X) for BOT block 3, received:", kPrompt);
    size_t length = std::strlen(text);
    for (int i = 0; i < count && length + 3 < textSize; ++i, length += 3)
        std::snprintf(text + length, textSize - length, " %02X", answer[i]);
    return kETarnUnexpected;
}
