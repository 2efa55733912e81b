// The chip table: each entry holds together (what it boots with is there, no divisor that
// would mean 65536, an update program that exists), and every chip type the table does not
// know is the unknown generation, whatever its number. What each generation does is tested
// where it is done (the contact, the boot, the rates, the final test).
#include <gtest/gtest.h>

#include "chips/chips.h"
#include "images/update_software.h"

namespace {

bool ProgramExists(int program) { return program >= 0 && program < kUpdateProgramCount; }

TEST(ChipTable, EveryGenerationCanBeBootedAndUpdatedAsItsEntrySays) {
    ASSERT_EQ(ChipGenerations().size(), kChipTypeCount);
    for (uint16_t type = 0; type < kChipTypeCount; ++type) {
        const ChipGeneration& chip = ChipGenerationOf(type);
        SCOPED_TRACE(testing::Message() << "chip type " << type << " (" << chip.name << ")");
        EXPECT_EQ(&chip, &ChipGenerations()[type]);
        ASSERT_NE(chip.boot, BootMethod::None);
        EXPECT_NE(chip.bootName, nullptr);
        // Blocks exactly for the boot that sends them; internal RAM only for the E-Tarn loader.
        EXPECT_EQ(chip.boot == BootMethod::Tarn, chip.bootBlocks != BootBlockSet::None);
        EXPECT_TRUE(!chip.internalRam || chip.boot == BootMethod::ETarn);
        EXPECT_TRUE(!chip.bootBoxTest || chip.traceCableDivisor != 0);
        if (chip.fixedRates) {
            for (const FixedRate& rate : {chip.fixedRates->normal, chip.fixedRates->fast}) {
                EXPECT_NE(rate.bootDivisor, 0);
                EXPECT_NE(rate.updateDivisor, 0);
                EXPECT_GT(rate.baudrate, 0u);
                EXPECT_TRUE(rate.doubleRate == kKeepDoubleRate || rate.doubleRate == 0 || rate.doubleRate == 1);
            }
        }
        // The update software: always one for the Vessa ASIC; for the Orlen ASIC a program or
        // a refusal, never both.
        EXPECT_TRUE(ProgramExists(chip.vessaProgram));
        if (chip.orlenProgram == kNoUpdateProgram) continue;
        EXPECT_TRUE(ProgramExists(chip.orlenProgram));
        EXPECT_EQ(chip.orlenRefusal, nullptr);
    }
}

TEST(ChipTable, ChipTypesAboveFiveAreTheUnknownGeneration) {
    for (uint16_t type : {6, 7, 9, 255, 256, 0xFFFF}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(&ChipGenerationOf(type), &UnknownChipGeneration());
    }
    const ChipGeneration& unknown = UnknownChipGeneration();
    EXPECT_EQ(unknown.boot, BootMethod::None);
    EXPECT_EQ(unknown.bootBlocks, BootBlockSet::None);
    EXPECT_EQ(unknown.vessaProgram, kNoUpdateProgram);
    EXPECT_EQ(unknown.orlenProgram, kNoUpdateProgram);
    for (const ChipGeneration& known : ChipGenerations()) EXPECT_NE(&known, &unknown);
}

} // namespace
