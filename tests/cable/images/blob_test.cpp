#include "images/blob.h"

#include <gtest/gtest.h>

#include <string>

TEST(TaggedBlob, BeginsWithTagAndNulAndHasItsLength) {
    const auto blob = TaggedBlob("BOT TARN 2", 100);
    ASSERT_EQ(blob.size(), 100u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data())), "BOT TARN 2");
    EXPECT_EQ(blob[10], 0);
}

TEST(TaggedBlob, FillerIsFixedByTheTagAlone) {
    EXPECT_EQ(TaggedBlob("SWON TARN", 66), TaggedBlob("SWON TARN", 66));
    const auto a = TaggedBlob("BOT TARN 4 NORMAL", 64);
    const auto b = TaggedBlob("BOT TARN 4 DOUBLE", 64);
    EXPECT_NE(std::vector<uint8_t>(a.begin() + 18, a.end()), std::vector<uint8_t>(b.begin() + 18, b.end()));
    // Not a constant run: the phone side must not mistake filler for a prompt pattern.
    int distinct = 0;
    for (size_t i = 19; i < a.size(); ++i) distinct += a[i] != a[18];
    EXPECT_GT(distinct, 30);
}

TEST(TaggedBlob, ShortLengthKeepsThePrefix) {
    const auto blob = TaggedBlob("SWON ETARN", 4);
    EXPECT_EQ(std::string(blob.begin(), blob.end()), "SWON");
    EXPECT_TRUE(TaggedBlob("X", 0).empty());
}
