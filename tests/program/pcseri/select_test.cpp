// The choice of the Tarn/HiTarn boot-strap blocks: the built-in set by chip, ASIC, rate and
// cable, and the blocks that boot-block files replace or add.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "machine.h"
#include "scratch.h"

#include "images/blob.h"
#include "pcseri/tarnyc.h"
#include "progstate/progstate.h"
#include "report/exitcodes.h"
#include "vpc/vpc.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class SelectBootBlocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::FreshMachineWithoutPorts();
    }
    void TearDown() override {
        ResetProgramState(); // frees the blocks read from files
    }
    // A boot-block file; the entry of BOT_FILES number (from 1) names it.
    void File(int number, const Bytes& bytes) {
        names_[number - 1] = (dir_ / ("BLOCK" + std::to_string(number) + ".BOT")).string();
        std::ofstream(names_[number - 1], std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        files_[number - 1].name = names_[number - 1].data();
        files_[number - 1].given = 1;
    }
    uint16_t Select(uint16_t doubleRate, uint16_t asic, uint16_t bootBox, uint16_t chip) {
        return SelectBootBlocks(list_, kBootBlockEntries, files_, doubleRate, asic, bootBox, chip);
    }
    Bytes Data(int i) const { return Bytes(list_[i].data, list_[i].data + list_[i].length); }

    testsupport::ScratchDir scratch_{"tarn-select"};
    fs::path dir_ = scratch_.Path();
    std::string names_[kBootFileEntries];
    BootFileEntry files_[kBootFileEntries] = {};
    BootBlock list_[kBootBlockEntries] = {};
};

TEST_F(SelectBootBlocksTest, BuiltInSetByChipAsicRateAndCable) {
    struct Case {
        uint16_t chip, vessa, doubleRate, bootBox;
        const char* first;
        const char* last;
        uint16_t firstLength, lastLength;
    };
    const Case cases[] = {
        {0, 0, 0, 0, "BOT TARN 1 ORLEN", "BOT TARN 4 NORMAL", 254, 250},
        {0, 0, 1, 1, "BOT TARN 1 ORLEN", "BOT TARN 4 DOUBLE", 254, 254},
        {0, 1, 0, 1, "BOT TARN 1 VESSA", "BOT TARN 4 NORMAL", 254, 250},
        {0, 1, 1, 0, "BOT TARN 1 VESSA", "BOT TARN 4 DOUBLE", 254, 254},
        {1, 0, 0, 1, "BOT HITARN 1 ORLEN", "BOT HITARN 4 NORMAL", 230, 242},
        {2, 0, 0, 0, "BOT HITARN 1 ORLEN", "BOT HITARN 4 TRACECABLE", 230, 242},
        {1, 0, 1, 0, "BOT HITARN 1 ORLEN", "BOT HITARN 4 FAST", 230, 242},
        {2, 1, 0, 1, "BOT HITARN 1 VESSA", "BOT HITARN 4 NORMAL", 230, 242},
        {1, 1, 0, 0, "BOT HITARN 1 VESSA", "BOT HITARN 4 TRACECABLE", 230, 242},
        {2, 1, 1, 1, "BOT HITARN 1 VESSA", "BOT HITARN 4 FAST", 230, 242},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.last);
        ASSERT_EQ(Select(c.doubleRate, c.vessa, c.bootBox, c.chip), 4);
        const std::string generation = c.chip == 0 ? "BOT TARN " : "BOT HITARN ";
        const std::string names[4] = {c.first, generation + "2", generation + "3", c.last};
        const uint16_t lengths[4] = {c.firstLength, 192, 164, c.lastLength};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(list_[i].present, 1) << i;
            EXPECT_STREQ(list_[i].name, names[i].c_str());
            EXPECT_EQ(Data(i), TaggedBlob(names[i], lengths[i]));
        }
        for (int i = 4; i < kBootBlockEntries; ++i) EXPECT_EQ(list_[i].present, 0) << i;
    }
}

TEST_F(SelectBootBlocksTest, ETarnGenerationHasNoBlocksHere) {
    File(1, Bytes(10, 1));
    for (uint16_t chip : {3, 4, 5}) {
        EXPECT_EQ(Select(0, 1, 1, chip), 0);
        for (const BootBlock& b : list_) EXPECT_EQ(b.present, 0);
    }
}

TEST_F(SelectBootBlocksTest, FilesReplaceTheFirstFourAndAddFromTheFifth) {
    const Bytes first = TaggedBlob("MY BLOCK 1", 254); // the longest a file may be
    const Bytes fifth = {0x12, 0x34, 0x56};
    File(1, first);
    File(5, fifth);
    File(10, {0x01});
    ASSERT_EQ(Select(1, 1, 1, 0), 6);
    EXPECT_STREQ(list_[0].name, names_[0].c_str());
    EXPECT_EQ(Data(0), first);
    EXPECT_STREQ(list_[1].name, "BOT TARN 2");
    EXPECT_STREQ(list_[3].name, "BOT TARN 4 DOUBLE");
    EXPECT_EQ(list_[4].present, 1);
    EXPECT_EQ(Data(4), fifth);
    for (int i = 5; i < 9; ++i) EXPECT_EQ(list_[i].present, 0) << i;
    EXPECT_EQ(list_[9].present, 1);
    EXPECT_EQ(list_[9].length, 1);
}

TEST_F(SelectBootBlocksTest, FilesThatCannotServeEndTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    File(2, Bytes(255, 0xAA));
    EXPECT_EXIT(Select(0, 0, 0, 0), ::testing::ExitedWithCode(ExitStatus(306)), "");
    files_[1] = BootFileEntry{};
    names_[2] = (dir_ / "MISSING.BOT").string();
    files_[2].name = names_[2].data();
    files_[2].given = 1;
    EXPECT_EXIT(Select(0, 0, 0, 0), ::testing::ExitedWithCode(ExitStatus(303)), "");
    // An empty file is no block: refused as unreadable.
    File(3, {});
    EXPECT_EXIT(Select(0, 0, 0, 0), ::testing::ExitedWithCode(ExitStatus(305)), "");
}

} // namespace
