// phonesim keeps its own table of the block protocol's bytes, as a phone built apart from the
// PC would: the two tables must still say the same, name by name.
#include "blockproto/blockproto.h"
#include "phonesim/context.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// One row of the comparison. Brace initialisation refuses narrowing, so a constant too large for a
// byte stops the build instead of being cut down to its low eight bits and perhaps matching by
// chance.
struct SameByte {
    // Written out by hand in each row and used only in the failure message, so it must be kept in
    // step with the constant beside it.
    const char* pcName;
    // The value from the PC's header; the one below comes from the phone's. Neither may be
    // replaced by a literal, or the row would no longer notice a change on that side.
    uint8_t pc;
    uint8_t phone;
};

// Every byte both sides put on the line. MI_NONE_EXPECTED is the PC's own marker for "no
// answer block awaited" and never crosses the cable.
const SameByte kBytes[] = {
    {"kAck", kAck, phonesim::kAck},
    {"kNak", kNak, phonesim::kNak},
    {"kLeadByte", kLeadByte, phonesim::kLead},
    {"MI_LOADER_READY", MI_LOADER_READY, phonesim::kMiLoaderStart},
    {"MI_EOT", MI_EOT, phonesim::kMiEot},
    {"MI_ERROR_INFO", MI_ERROR_INFO, phonesim::kMiErrorInfo},
    {"MI_TEXT", MI_TEXT, phonesim::kMiText},
    {"MI_GIVE_FLASH_SIZE", MI_GIVE_FLASH_SIZE, phonesim::kMiGiveFlashSize},
    {"MI_FLASH_SIZE", MI_FLASH_SIZE, phonesim::kMiFlashSize},
    {"MI_TSW_EOT_DONE", MI_TSW_EOT_DONE, phonesim::kMiTswRunning},
    {"MI_GIVE_FLASH_CODE", MI_GIVE_FLASH_CODE, phonesim::kMiGiveFlashCode},
    {"MI_FLASH_CODE", MI_FLASH_CODE, phonesim::kMiFlashCode},
    {"MI_SIMULATE_FLASH", MI_SIMULATE_FLASH, phonesim::kMiSimulateFlash},
    {"MI_GIVE_FLASH_IDS", MI_GIVE_FLASH_IDS, phonesim::kMiGiveFlashIds},
    {"MI_FLASH_IDS", MI_FLASH_IDS, phonesim::kMiFlashIds},
    {"MI_ERASE_FLASH", MI_ERASE_FLASH, phonesim::kMiEraseFlash},
    {"MI_ERASE_FLASH_DONE", MI_ERASE_FLASH_DONE, phonesim::kMiEraseFlashDone},
    {"MI_TEST_AREA", MI_TEST_AREA, phonesim::kMiTestArea},
    {"MI_TEST_AREA_RESULT", MI_TEST_AREA_RESULT, phonesim::kMiTestAreaResult},
    {"MI_ERASE_FLASH_AREA", MI_ERASE_FLASH_AREA, phonesim::kMiEraseFlashArea},
    {"MI_ERASE_FLASH_AREA_DONE", MI_ERASE_FLASH_AREA_DONE, phonesim::kMiEraseFlashAreaDone},
    {"MI_COMPRESSION_ON", MI_COMPRESSION_ON, phonesim::kMiCompressionOn},
    {"MI_COMPRESSION_ACCEPTED", MI_COMPRESSION_ACCEPTED, phonesim::kMiCompressionAccepted},
    {"MI_COMPRESSION_OFF", MI_COMPRESSION_OFF, phonesim::kMiCompressionOff},
    {"MI_LINE_RATE", MI_LINE_RATE, phonesim::kMiLineRate},
    {"MI_MAP_INFO_SIZE", MI_MAP_INFO_SIZE, phonesim::kMiMapInfoSize},
    {"MI_MAP_INFO_DATA", MI_MAP_INFO_DATA, phonesim::kMiMapInfoData},
    {"MI_MAP_INFO_END", MI_MAP_INFO_END, phonesim::kMiMapInfoEnd},
    {"MI_ALIGNMENT_TYPE", MI_ALIGNMENT_TYPE, phonesim::kMiAlignmentType},
    {"MI_GIVE_SW_INFO", MI_GIVE_SW_INFO, phonesim::kMiGiveSwInfo},
    {"MI_SW_INFO", MI_SW_INFO, phonesim::kMiSwInfo},
    {"MI_READ_AREA", MI_READ_AREA, phonesim::kMiReadArea},
    {"MI_AREA_DATA", MI_AREA_DATA, phonesim::kMiAreaData},
    {"MI_AREA_END", MI_AREA_END, phonesim::kMiAreaEnd},
    {"MI_SPLIT_VALUES", MI_SPLIT_VALUES, phonesim::kMiSplitValues},
    {"MI_SPLIT_VALUES_DONE", MI_SPLIT_VALUES_DONE, phonesim::kMiSplitValuesDone},
    {"MI_SET_TIMING_A", MI_SET_TIMING_A, phonesim::kMiSetTimingA},
    {"MI_SET_TIMING_B", MI_SET_TIMING_B, phonesim::kMiSetTimingB},
    {"MI_ABORT", MI_ABORT, phonesim::kMiAbort},
};

// Only the rows of kBytes are compared. A byte added to both headers goes unchecked until it gets
// a row here, and a row must pair the two constants by meaning, since their names differ in
// places, as MI_TSW_EOT_DONE and kMiTswRunning do.
TEST(BlockProtocolBytes, PhoneAndPcAgree) {
    // EXPECT lets the loop run on, so one run lists every byte that differs. The casts to int make
    // the values print as plain numbers rather than as characters.
    for (const SameByte& b : kBytes)
        EXPECT_EQ(static_cast<int>(b.phone), static_cast<int>(b.pc)) << b.pcName;
}

} // namespace
