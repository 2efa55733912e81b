// The built-in E-Tarn blocks: the lengths the boot ROM expects and the tags it knows them by.
#include "images/etarn_blocks.h"
#include "images/blob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void ExpectBlock(const ETarnBootBlock& b, const std::string& tag, uint16_t length) {
    ASSERT_NE(b.data, nullptr) << tag;
    EXPECT_EQ(std::string(b.tag), tag);
    EXPECT_EQ(b.length, length) << tag;
    EXPECT_EQ(std::vector<uint8_t>(b.data, b.data + b.length), TaggedBlob(tag, length)) << tag;
}

TEST(ETarnBlocks, BlockOneInItsTwoRamVariants) {
    ExpectBlock(ETarnBlock1(0), "BOT ETARN 1 EXTRAM", 254);
    ExpectBlock(ETarnBlock1(1), "BOT ETARN 1 INTRAM", 244);
}

TEST(ETarnBlocks, BlocksTwoToSix) {
    const struct { int number; uint16_t length; } blocks[] = {{2, 242}, {3, 208}, {4, 170}, {5, 214}, {6, 244}};
    for (const auto& b : blocks) ExpectBlock(ETarnBlock(b.number), "BOT ETARN " + std::to_string(b.number), b.length);
    EXPECT_EQ(ETarnBlock(1).length, 0);
    EXPECT_EQ(ETarnBlock(7).length, 0);
}

TEST(ETarnBlocks, OneSwitchBaudrateBlockPerHigherRateCode) {
    for (uint16_t code = 9; code <= 13; ++code)
        ExpectBlock(ETarnSwitchBaudBlock(code), "BOT ETARN BAUD " + std::to_string(code), 142);
    EXPECT_EQ(ETarnSwitchBaudBlock(7).length, 0);
    EXPECT_EQ(ETarnSwitchBaudBlock(8).length, 0);
    EXPECT_EQ(ETarnSwitchBaudBlock(14).length, 0);
}

TEST(ETarnBlocks, SameBytesOnEveryCall) {
    EXPECT_EQ(ETarnBlock(3).data, ETarnBlock(3).data);
    EXPECT_EQ(ETarnSwitchBaudBlock(10).data, ETarnSwitchBaudBlock(10).data);
}

} // namespace
