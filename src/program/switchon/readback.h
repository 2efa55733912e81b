// The read-back after the update (/verify): the image's bytes read out of the phone's flash
// through the service link, once the new software answers, and compared with the image.
// Every flash block the image writes is read; where reading all of it would add more than a
// tenth to the time the records take at the update rate, a sample of each block is read
// (always its first and last written bytes, the rest spread evenly between them).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "progstate/progstate.h" // the module registers its reset

inline constexpr uint32_t kReadBackBlockSize = 0x10000; // the unit of coverage: a 64 KiB flash block
inline constexpr uint16_t kReadBackChunk = 31;          // the most one LINK_READ_MEMORY returns
inline constexpr uint32_t kReadBackBudgetPercent = 10;

// The image's data bytes by address, as its records write them (a later record wins).
class ImageContent {
public:
    void Put(uint32_t address, const uint8_t* bytes, uint32_t count);
    bool Get(uint32_t address, uint8_t& value) const;
    uint32_t Size() const { return size_; }
    // The written addresses in ascending order, handed to f one by one.
    template <typename F> void ForEach(F f) const;

private:
    static constexpr uint32_t kPage = 4096;
    struct Page {
        uint8_t data[kPage] = {};
        bool set[kPage] = {};
    };
    std::map<uint32_t, std::unique_ptr<Page>> pages_;
    uint32_t size_ = 0;
};

template <typename F> void ImageContent::ForEach(F f) const {
    for (const auto& [index, page] : pages_)
        for (uint32_t i = 0; i < kPage; ++i)
            if (page->set[i]) f(index * kPage + i, page->data[i]);
}

// One LINK_READ_MEMORY: count addresses from address, compared where the image writes them.
struct ReadBackWindow {
    uint32_t address;
    uint16_t count;
};

struct ReadBackPlan {
    std::vector<ReadBackWindow> windows;
    uint32_t blocks = 0;        // flash blocks the image writes; each has at least one window
    uint32_t imageBytes = 0;    // data bytes of the image
    uint32_t bytesCompared = 0; // of them, those the windows cover
    bool complete = false;      // every data byte is read
};

// The time one read of count bytes takes on the service link at 57600 baud: the request and
// the answer on the line, and the 10 ms the receiver waits before it looks.
uint32_t ReadBackWindowMs(uint16_t count);
// The read-back's share of the time: a tenth of lineBytes (the records as they go out) at
// the update rate.
uint32_t ReadBackBudgetMs(uint32_t lineBytes, uint32_t updateRate);
ReadBackPlan MakeReadBackPlan(const ImageContent& image, uint32_t budgetMs);

enum class ReadBackOutcome { Equal, Differs, NoAnswer };
struct ReadBackResult {
    ReadBackOutcome outcome = ReadBackOutcome::Equal;
    uint32_t address = 0; // the first differing (or unanswered) address
    uint8_t expected = 0, found = 0;
};

// Reads a window's bytes into out (count of them); false when no fitting answer came.
using ReadBackReader = bool (*)(uint16_t port, uint32_t address, uint16_t count, uint8_t* out);
// Over the service link: up to three requests for the window.
bool ReadFlashWindow(uint16_t port, uint32_t address, uint16_t count, uint8_t* out);
// The windows in turn; stops at the first difference or unanswered read.
ReadBackResult CompareReadBack(uint16_t port, const ImageContent& image, const ReadBackPlan& plan,
                               ReadBackReader read = ReadFlashWindow);

// The run's read-back: prepared after the records from the image file (nothing to do for a
// compressed image, whose records are not the flash's bytes), run by the switch-on test while
// the new software answers, reported after the test's own lines.
bool ReadBackRequested(); // the option /verify
void PrepareReadBack(const char* imagePath, uint16_t compression, uint32_t updateRate);
// The check the switch-on test runs before it tells the success: false withholds it.
bool RunReadBack(uint16_t port);
// After the switch-on test: the result line; a difference or an unanswered read ends the run.
// switchedOn: whether the test ran at all (SWITCH_ON = NO leaves the phone off).
void ReportReadBack(bool switchedOn);
void ReadBackReset(); // tests
