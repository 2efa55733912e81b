// The loader's answers after block 2 and its first block, as the boot judges them.
#include "pcseri/etarn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes WithCheck(Bytes b) {
    uint8_t x = 0;
    for (uint8_t v : b) x ^= v;
    b.push_back(x);
    return b;
}

struct Judged {
    uint8_t result;
    std::string text;
};

Judged AfterBlock2(const Bytes& answer) {
    char text[kETarnTextSize] = "unchanged";
    const uint8_t r = ETarnAnswerAfterBlock2(answer.data(), static_cast<int>(answer.size()), text, sizeof text);
    return {r, text};
}

TEST(ETarnAnswerAfterBlock2, PromptGoesOnAndSilenceIsATimeOut) {
    EXPECT_EQ(AfterBlock2({0xA5}).result, kETarnOk);
    EXPECT_EQ(AfterBlock2({0xA5}).text, "unchanged");
    EXPECT_EQ(AfterBlock2({}).result, kETarnTimeout);
}

TEST(ETarnAnswerAfterBlock2, MemoryTestReportsByCode) {
    const struct { uint8_t code; uint8_t result; const char* text; } cases[] = {
        {0x11, kETarnMemoryError, "mobile memory error testing 0xFF"},
        {0x12, kETarnMemoryError, "mobile memory error testing patterns"},
        {0x13, kETarnMemoryError, "mobile memory error testing 0x00"},
        {0x14, kETarnUnknownError, "mobile reports an unknown error"},
        {0x00, kETarnUnknownError, "mobile reports an unknown error"},
    };
    for (const auto& c : cases) {
        const Judged j = AfterBlock2(WithCheck({0xFF, 0xFF, 0xFF, 0x02, 0x18, c.code}));
        EXPECT_EQ(j.result, c.result) << int(c.code);
        EXPECT_EQ(j.text, c.text) << int(c.code);
    }
}

TEST(ETarnAnswerAfterBlock2, AnythingElseIsShownByteByByte) {
    // A report with a wrong check byte, another lone byte, another MI: not a memory-test report.
    Bytes badCheck = WithCheck({0xFF, 0xFF, 0xFF, 0x02, 0x18, 0x11});
    badCheck.back() ^= 1;
    const Judged j = AfterBlock2(badCheck);
    EXPECT_EQ(j.result, kETarnUnexpected);
    EXPECT_EQ(j.text, "expecting prompt (0xA5) for BOT block 3, received: FF FF FF 02 18 11 F5");
    EXPECT_EQ(AfterBlock2({0x15}).text, "expecting prompt (0xA5) for BOT block 3, received: 15");
    EXPECT_EQ(AfterBlock2(WithCheck({0xFF, 0xFF, 0xFF, 0x02, 0x20, 0x11})).result, kETarnUnexpected);
}

TEST(ETarnAnswerAfterBlock2, ALongAnswerIsCutBelowTheTextSize) {
    const Judged j = AfterBlock2(Bytes(kETarnAnswerSize, 0x3C));
    EXPECT_EQ(j.result, kETarnUnexpected);
    EXPECT_LT(j.text.size(), static_cast<size_t>(kETarnTextSize));
    EXPECT_GE(j.text.size(), static_cast<size_t>(kETarnTextSize - 3)); // as many bytes as fit
    EXPECT_EQ(j.text.substr(j.text.size() - 3), " 3C");
}

TEST(ETarnLoaderStarted, SixBytesMiOneAndAFittingCheck) {
    const Bytes started = WithCheck({0xFF, 0xFF, 0xFF, 0x01, 0x01});
    EXPECT_TRUE(ETarnLoaderStarted(started.data(), 6));
    Bytes badCheck = started;
    badCheck[5] ^= 0x40;
    EXPECT_FALSE(ETarnLoaderStarted(badCheck.data(), 6));
    const Bytes otherMi = WithCheck({0xFF, 0xFF, 0xFF, 0x01, 0x18});
    EXPECT_FALSE(ETarnLoaderStarted(otherMi.data(), 6));
    const Bytes longer = WithCheck({0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x00});
    EXPECT_FALSE(ETarnLoaderStarted(longer.data(), 7));
    EXPECT_FALSE(ETarnLoaderStarted(started.data(), 5));
}

} // namespace
