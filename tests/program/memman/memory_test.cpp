// The image buffers: sizes from the free DOS memory, and the guards that end the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "console/messages.h"
#include "memman/memory.h"
#include "report/report.h"
#include "test_files.h"
#include "progstate/progstate.h"
#include "vpc/vpc.h"

namespace {

// The virtual PC is reset after the variable is set, so that the next allocation works from the
// new amount and not from the state of the test before.
void SetDosFree(uint32_t bytes) {
    setenv("TAVO_DOS_FREE", std::to_string(bytes).c_str(), 1);
    vpc::ResetForTests();
}

// In a death test's child: the reports go to standard output, gtest looks at standard error.
void ReportsToStderr() { dup2(2, 1); }

// SetUp gives each test 600 KB of free DOS memory and buffers in their unallocated state, without
// which a buffer left by an earlier test would set off the double allocation guard.
class ImageBuffersTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SetDosFree(614400);
        ResetProgramState();
        MsgSetLanguage(1);
        ResetImageBuffers();
    }
    void TearDown() override {
        ResetProgramState(); // the buffers released
        unsetenv("TAVO_DOS_FREE");
        vpc::ResetForTests();
    }
};

// The usable size is the free memory less a reserve of 70 bytes: 1024 gives 954 and 64000 gives
// 63930. Above 64000 the whole buffer is cut to 60000, so 64016 gives 59930, less than the row
// before it.
TEST_F(ImageBuffersTest, MswBufferSizeFollowsTheFreeMemory) {
    struct Case {
        uint32_t dosFree;
        uint16_t usable; // 0: no buffer
    } cases[] = {
        {64000, 63930},  // all of it
        {64016, 59930},  // more than 64000 (DOS counts in paragraphs): the cap
        {614400, 59930}, // more than 16 bits
        {1024, 954},
        {64, 0},         // not even the reserve
        {0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dosFree);
        SetDosFree(c.dosFree);
        // A start value that no row expects shows that the call writes the size itself, also when
        // it returns no buffer.
        uint16_t usable = 1;
        uint8_t* buffer = AllocMswBuffer(&usable);
        EXPECT_EQ(usable, c.usable);
        EXPECT_EQ(buffer != nullptr, c.usable != 0);
        EXPECT_EQ(MswBufferState(), c.usable ? kBufferAllocated : kBufferFree);
        if (buffer) {
            buffer[c.usable + kMswReserve - 1] = 0xAA; // the reserve is part of the buffer
            FreeMswBuffer(buffer);
            EXPECT_EQ(MswBufferState(), kBufferFree);
        }
    }
}

// The second pass would end with exit code 40 if the release did not set the state back to free.
TEST_F(ImageBuffersTest, MswBufferAllocatedAndReleasedOncePerPass) {
    for (int pass = 0; pass < 2; ++pass) {
        uint16_t usable = 0;
        uint8_t* buffer = AllocMswBuffer(&usable);
        ASSERT_NE(buffer, nullptr);
        FreeMswBuffer(buffer);
    }
    EXPECT_EQ(MswBufferState(), kBufferFree);
}

// The file's 10000 bytes and the reserve of 70 need 10070. The two amounts tried are the multiples
// of 16 on either side of it, 10064 and 10080, so the first must fail and the second just
// suffices.
TEST_F(ImageBuffersTest, TswBufferIsTheFileAndTheReserve) {
    TempDir dir;
    const std::string file = dir.Write("tsw.bin", std::vector<uint8_t>(10000, 1));
    for (uint32_t dosFree : {10064u, 10080u}) {
        SCOPED_TRACE(dosFree);
        SetDosFree(dosFree);
        uint32_t size = 0;
        if (dosFree < 10070) {
            EXPECT_EXIT((ReportsToStderr(), AllocTswBuffer(&size, file.c_str())),
                        ::testing::ExitedWithCode(70), "the test-Software-file .*tsw.bin is too large");
            continue;
        }
        uint8_t* buffer = AllocTswBuffer(&size, file.c_str());
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(size, 10070u);
        buffer[size - 1] = 1;
        EXPECT_EQ(TswBufferState(), kBufferAllocated);
        FreeTswBuffer(buffer);
        EXPECT_EQ(TswBufferState(), kBufferFree);
    }
}

// Each statement runs in its own child process, so an exit does not end the test and no allocation
// is carried into the next check. The codes tell the guards apart: 40 and 41 for a second
// allocation of the MSW and TSW buffer, 42 and 43 for a release with nothing allocated.
TEST_F(ImageBuffersTest, GuardsEndTheRun) {
    TempDir dir;
    const std::string file = dir.Write("tsw.bin", std::vector<uint8_t>(100, 1));
    uint32_t size = 0;
    uint16_t usable = 0;
    EXPECT_EXIT((ReportsToStderr(), AllocMswBuffer(&usable), AllocMswBuffer(&usable)),
                ::testing::ExitedWithCode(40), "memman.memory_c.*40");
    EXPECT_EXIT((ReportsToStderr(), FreeMswBuffer(AllocMswBuffer(&usable)), FreeMswBuffer(nullptr)),
                ::testing::ExitedWithCode(42), "memman.memory_c.*42");
    // The empty pattern matches whatever is printed, so only the exit code counts here.
    EXPECT_EXIT((ReportsToStderr(), FreeMswBuffer(nullptr)), ::testing::ExitedWithCode(42), "");
    EXPECT_EXIT((ReportsToStderr(), AllocTswBuffer(&size, file.c_str()), AllocTswBuffer(&size, file.c_str())),
                ::testing::ExitedWithCode(41), "memman.memory_c.*41");
    EXPECT_EXIT((ReportsToStderr(), FreeTswBuffer(nullptr)), ::testing::ExitedWithCode(43),
                "memman.memory_c.*43");
    EXPECT_EXIT((ReportsToStderr(), AllocTswBuffer(&size, dir.File("none.bin").c_str())),
                ::testing::ExitedWithCode(1), "file .*none.bin not found");
}

// The returned pointers are not kept, so the release must find both buffers from what the
// allocations recorded.
TEST_F(ImageBuffersTest, ReleaseAtTheEndFreesWhatIsAllocated) {
    TempDir dir;
    const std::string file = dir.Write("tsw.bin", std::vector<uint8_t>(100, 1));
    uint16_t usable = 0;
    uint32_t size = 0;
    ASSERT_NE(AllocMswBuffer(&usable), nullptr);
    ASSERT_NE(AllocTswBuffer(&size, file.c_str()), nullptr);
    ReleaseImageBuffers(); // the sanitizer build reports a leak if it does not
    EXPECT_EQ(MswBufferState(), kBufferAllocated); // the process ends right after
    ReleaseImageBuffers(); // and a second call releases nothing twice
}

} // namespace
