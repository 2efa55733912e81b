// The read-back plan (which windows of the flash are read within the time share) and the
// comparison of what comes back.
#include "switchon/readback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// count bytes from address, each the low byte of its address plus salt.
void PutRun(ImageContent& image, uint32_t address, uint32_t count, uint8_t salt = 0) {
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(address + i + salt);
    image.Put(address, bytes.data(), count);
}

uint32_t BlockOf(uint32_t address) { return address / kReadBackBlockSize; }

// Every written byte of the image inside some window.
bool CoversAll(const ImageContent& image, const ReadBackPlan& plan) {
    bool all = true;
    image.ForEach([&](uint32_t a, uint8_t) {
        all = all && std::any_of(plan.windows.begin(), plan.windows.end(),
                                 [a](const ReadBackWindow& w) { return a >= w.address && a < w.address + w.count; });
    });
    return all;
}

TEST(ReadBackPlan, WindowsStayInsideOneBlockAndStartOnWrittenBytes) {
    ImageContent image;
    PutRun(image, 0x80FFF0, 0x40); // across the boundary of two blocks
    PutRun(image, 0x812000, 5);     // a short run after a gap
    const ReadBackPlan plan = MakeReadBackPlan(image, 1u << 30);
    ASSERT_TRUE(plan.complete);
    EXPECT_EQ(plan.blocks, 2u);
    EXPECT_EQ(plan.bytesCompared, image.Size());
    EXPECT_TRUE(CoversAll(image, plan));
    for (const ReadBackWindow& w : plan.windows) {
        uint8_t v = 0;
        EXPECT_TRUE(image.Get(w.address, v)) << std::hex << w.address;
        EXPECT_GE(w.count, 1u);
        EXPECT_LE(w.count, kReadBackChunk);
        EXPECT_EQ(BlockOf(w.address), BlockOf(w.address + w.count - 1)) << std::hex << w.address;
    }
}

struct BudgetCase {
    const char* what;
    uint32_t budgetMs;
    bool complete;
};

class ReadBackBudget : public ::testing::TestWithParam<BudgetCase> {};

// Three blocks of 64 KiB: whatever the budget, each block is read at its first and last
// written byte; the windows read take no more than the budget wherever it pays for more than
// those ends.
TEST_P(ReadBackBudget, EveryBlockReadAtItsEndsWithinTheShare) {
    const BudgetCase& c = GetParam();
    ImageContent image;
    PutRun(image, 0x010000, 3 * kReadBackBlockSize);
    const ReadBackPlan plan = MakeReadBackPlan(image, c.budgetMs);
    EXPECT_EQ(plan.complete, c.complete);
    EXPECT_EQ(plan.blocks, 3u);
    for (uint32_t b = 1; b <= 3; ++b) {
        const uint32_t first = b * kReadBackBlockSize, last = first + kReadBackBlockSize - 1;
        EXPECT_TRUE(std::any_of(plan.windows.begin(), plan.windows.end(), [&](const ReadBackWindow& w) {
            return w.address == first;
        })) << "block " << b;
        EXPECT_TRUE(std::any_of(plan.windows.begin(), plan.windows.end(), [&](const ReadBackWindow& w) {
            return last >= w.address && last < w.address + w.count;
        })) << "block " << b;
    }
    uint64_t ms = 0;
    for (const ReadBackWindow& w : plan.windows) ms += ReadBackWindowMs(w.count);
    if (c.budgetMs >= 6 * ReadBackWindowMs(kReadBackChunk)) {
        EXPECT_LE(ms, c.budgetMs);
        EXPECT_GT(plan.windows.size(), 6u); // more than the ends where the share pays for it
    }
    EXPECT_EQ(CoversAll(image, plan), c.complete);
}

INSTANTIATE_TEST_SUITE_P(Budgets, ReadBackBudget,
                         ::testing::Values(BudgetCase{"Nothing", 0, false}, BudgetCase{"TwoSeconds", 2000, false},
                                           BudgetCase{"Plenty", 1u << 30, true}),
                         [](const ::testing::TestParamInfo<BudgetCase>& p) { return std::string(p.param.what); });

// A tenth of the records' line time: 115200 baud carries 11520 characters a second.
TEST(ReadBackPlan, BudgetIsATenthOfTheRecordsAtTheUpdateRate) {
    EXPECT_EQ(ReadBackBudgetMs(115200, 115200), 1000u);
    EXPECT_EQ(ReadBackBudgetMs(115200, 460800), 250u);
    EXPECT_EQ(ReadBackBudgetMs(115200, 0), 0u);
    // A window of 31: 45 characters at 57600 baud, and the receiver's first 10 ms.
    EXPECT_EQ(ReadBackWindowMs(31), 18u);
}

// The flash as a reader sees it: the image's bytes with one changed, or silent.
ImageContent* g_flash = nullptr;
bool g_silent = false;
bool FakeRead(uint16_t, uint32_t address, uint16_t count, uint8_t* out) {
    if (g_silent) return false;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t v = 0xFF;
        g_flash->Get(address + i, v);
        out[i] = v;
    }
    return true;
}

struct CompareCase {
    const char* what;
    uint32_t damaged; // 0: none
    bool silent;
    ReadBackOutcome outcome;
    uint32_t address;
};

class ReadBackCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(ReadBackCompare, FirstDifferenceOrUnansweredRead) {
    const CompareCase& c = GetParam();
    ImageContent image, flash;
    PutRun(image, 0x810000, 200);
    PutRun(flash, 0x810000, 200);
    if (c.damaged) PutRun(flash, c.damaged, 2, 0x55); // two bytes wrong: the first is named
    g_flash = &flash;
    g_silent = c.silent;
    const ReadBackPlan plan = MakeReadBackPlan(image, 1u << 30);
    const ReadBackResult r = CompareReadBack(0, image, plan, FakeRead);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.address, c.address);
    if (c.outcome == ReadBackOutcome::Differs) {
        EXPECT_EQ(r.expected, static_cast<uint8_t>(c.address));
        EXPECT_EQ(r.found, static_cast<uint8_t>(c.address + 0x55));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBackCompare,
    ::testing::Values(CompareCase{"Equal", 0, false, ReadBackOutcome::Equal, 0},
                      CompareCase{"InTheMiddle", 0x810064, false, ReadBackOutcome::Differs, 0x810064},
                      CompareCase{"LastByte", 0x8100C7, false, ReadBackOutcome::Differs, 0x8100C7},
                      CompareCase{"Silent", 0, true, ReadBackOutcome::NoAnswer, 0x810000}),
    [](const ::testing::TestParamInfo<CompareCase>& p) { return std::string(p.param.what); });

// A later record at the same address is what the flash is to hold.
TEST(ReadBackImage, LaterRecordWins) {
    ImageContent image;
    const uint8_t first[] = {1, 2, 3}, second[] = {9};
    image.Put(0x100, first, 3);
    image.Put(0x101, second, 1);
    uint8_t v = 0;
    ASSERT_TRUE(image.Get(0x101, v));
    EXPECT_EQ(v, 9);
    EXPECT_EQ(image.Size(), 3u);
    EXPECT_FALSE(image.Get(0x103, v));
}

} // namespace
