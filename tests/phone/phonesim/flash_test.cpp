// The NOR flash: programming by clearing bits, and the dump written whole or not at all.
#include "phonesim_fixture.h"

#include "phonesim/flash.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace phonesimtest;

// NOR flash programs by clearing bits: programming a byte again succeeds as long as no bit must
// go from 0 to 1, and leaves old AND new; the first byte that needs a 1 stops the record there.
TEST(Flash, ProgramsByClearingBitsOnly) {
    struct Case {
        const char* what;
        bool oldSoftware;
        std::vector<uint8_t> first, second; // second programmed over first at the same address
        bool secondOk;
        uint32_t failedAt;                  // when !secondOk
        std::vector<uint8_t> after;         // what the flash reads afterwards
    };
    const Case cases[] = {
        {"the same value again", false, {0xD1, 0x00, 0xFF}, {0xD1, 0x00, 0xFF}, true, 0, {0xD1, 0x00, 0xFF}},
        {"only bits cleared", false, {0xF7, 0x3C}, {0x71, 0x0C}, true, 0, {0x71, 0x0C}},
        {"a bit to set in the second byte", false, {0xD1, 0xC4}, {0xD1, 0xD1}, false, 0x10101, {0xD1, 0xC4}},
        {"a bit to set stops the record there", false, {0x0F, 0xFF}, {0x1F, 0x00}, false, 0x10100, {0x0F, 0xFF}},
        {"old software: zeros take only zeros", true, {}, {0x00, 0x01}, false, 0x10101, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        phonesim::Flash flash(0x10000, 0x1000, 0x1000, c.oldSoftware);
        uint32_t failedAt = 0xDEAD;
        if (!c.first.empty()) {
            ASSERT_TRUE(flash.Program(0x10100, c.first.data(), c.first.size(), failedAt));
        }
        EXPECT_EQ(flash.Program(0x10100, c.second.data(), c.second.size(), failedAt), c.secondOk);
        if (!c.secondOk) {
            EXPECT_EQ(failedAt, c.failedAt);
        }
        for (size_t i = 0; i < c.after.size(); ++i) {
            uint8_t value = 0;
            ASSERT_TRUE(flash.Read(0x10100 + static_cast<uint32_t>(i), value));
            EXPECT_EQ(value, c.after[i]) << "byte " << i;
        }
    }
    // An erase makes every bit 1 again.
    phonesim::Flash flash(0x10000, 0x1000, 0x1000, true);
    const uint8_t value = 0x5A;
    uint32_t failedAt = 0;
    EXPECT_FALSE(flash.Program(0x10000, &value, 1, failedAt));
    ASSERT_TRUE(flash.EraseBlocks(0, 0));
    EXPECT_TRUE(flash.Program(0x10000, &value, 1, failedAt));
    EXPECT_FALSE(flash.Program(0x11000, &value, 1, failedAt)); // outside
    EXPECT_EQ(failedAt, 0x11000u);
}

// The dump is whole or not there: through a fresh name renamed into place, so a link at its
// name is replaced, and a write that fails (a full disk) is an error, not an empty dump.
TEST(FlashDump, WholeOrNotAtAllNeverThroughALink) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("flashdump_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "victim") << "precious\n";
    fs::create_symlink(dir / "victim", dir / "flash.txt");
    phonesim::Flash flash(0x10000, 0x1000, 0x1000, false);
    const uint8_t bytes[] = {0x12, 0x34};
    uint32_t failedAt = 0;
    ASSERT_TRUE(flash.Program(0x10020, bytes, 2, failedAt));
    std::string error;
    ASSERT_TRUE(flash.WriteDump((dir / "flash.txt").string(), error)) << error;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "flash.txt")));
    std::ifstream victim(dir / "victim"), dump(dir / "flash.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "precious\n");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(dump), {}), "010020: 12 34\n");
    EXPECT_FALSE(flash.WriteDump("/dev/full", error));
    EXPECT_EQ(error, "flash dump /dev/full: No space left on device");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2); // no temporary left
    fs::remove_all(dir);
}

} // namespace
