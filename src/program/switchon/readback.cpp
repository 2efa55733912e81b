#include "switchon/readback.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "console/progress.h"
#include "options/options.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "servicelink/servicelink.h"
#include "vpc/vpc.h"
#include "xbi/xbifile.h"

namespace {

constexpr const char* kModule = "pcboot\\verify";
constexpr uint16_t kCompressed = 3;
constexpr uint32_t kServiceBaud = 57600;
constexpr uint32_t kBitsPerChar = 10;       // start, 8 data, stop (8E1 adds one: the estimate stays low)
constexpr uint32_t kRequestChars = 3 + 7;   // header, 0x02, address, count
constexpr uint32_t kAnswerHeadChars = 3 + 1; // header, 0x02
constexpr uint32_t kReceivePollMs = 10;
constexpr int kReadTries = 3;

struct ReadBackState {
    bool prepared = false;    // an image to compare is there
    bool compressed = false;  // the image's records are not the flash's bytes
    bool ran = false;
    ImageContent image;
    ReadBackPlan plan;
    ReadBackResult result;
};
ReadBackState* g = nullptr;

ReadBackState& State() {
    if (g == nullptr) g = new ReadBackState;
    return *g;
}

// Windows that cover one block's written addresses, in order: each starts at the first address
// not yet covered and takes up to 31.
void CoverBlock(const std::vector<uint32_t>& addresses, std::vector<ReadBackWindow>& windows) {
    size_t i = 0;
    while (i < addresses.size()) {
        const uint32_t start = addresses[i];
        const uint32_t blockEnd = (start / kReadBackBlockSize + 1) * kReadBackBlockSize;
        const uint32_t end = std::min<uint32_t>(start + kReadBackChunk, blockEnd);
        size_t j = i;
        while (j < addresses.size() && addresses[j] < end) ++j;
        windows.push_back({start, static_cast<uint16_t>(addresses[j - 1] - start + 1)});
        i = j;
    }
}

} // namespace

void ImageContent::Put(uint32_t address, const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = address + i;
        std::unique_ptr<Page>& page = pages_[a / kPage];
        if (!page) page = std::make_unique<Page>();
        if (!page->set[a % kPage]) ++size_;
        page->set[a % kPage] = true;
        page->data[a % kPage] = bytes[i];
    }
}

bool ImageContent::Get(uint32_t address, uint8_t& value) const {
    const auto p = pages_.find(address / kPage);
    if (p == pages_.end() || !p->second->set[address % kPage]) return false;
    value = p->second->data[address % kPage];
    return true;
}

uint32_t ReadBackWindowMs(uint16_t count) {
    const uint32_t chars = kRequestChars + kAnswerHeadChars + count;
    return kReceivePollMs + (chars * kBitsPerChar * 1000 + kServiceBaud - 1) / kServiceBaud;
}

uint32_t ReadBackBudgetMs(uint32_t lineBytes, uint32_t updateRate) {
    if (updateRate == 0) return 0;
    const uint64_t lineMs = uint64_t{lineBytes} * kBitsPerChar * 1000 / updateRate;
    return static_cast<uint32_t>(lineMs * kReadBackBudgetPercent / 100);
}

ReadBackPlan MakeReadBackPlan(const ImageContent& image, uint32_t budgetMs) {
    ReadBackPlan plan;
    plan.imageBytes = image.Size();
    // Every block's full cover first; then, if it does not fit the budget, a share of it.
    std::vector<std::vector<ReadBackWindow>> blocks;
    std::vector<uint32_t> addresses;
    uint32_t block = 0;
    auto closeBlock = [&] {
        if (addresses.empty()) return;
        blocks.emplace_back();
        CoverBlock(addresses, blocks.back());
        addresses.clear();
    };
    image.ForEach([&](uint32_t address, uint8_t) {
        if (!addresses.empty() && address / kReadBackBlockSize != block) closeBlock();
        block = address / kReadBackBlockSize;
        addresses.push_back(address);
    });
    closeBlock();
    plan.blocks = static_cast<uint32_t>(blocks.size());

    uint64_t fullMs = 0;
    size_t fullWindows = 0;
    for (const auto& b : blocks) {
        fullWindows += b.size();
        for (const ReadBackWindow& w : b) fullMs += ReadBackWindowMs(w.count);
    }
    plan.complete = fullMs <= budgetMs;
    // The windows the budget pays for, shared out in proportion to each block's cover.
    const uint64_t affordable = budgetMs / ReadBackWindowMs(kReadBackChunk);
    for (const auto& b : blocks) {
        size_t take = b.size();
        if (!plan.complete) {
            take = static_cast<size_t>(affordable * b.size() / std::max<size_t>(fullWindows, 1));
            take = std::clamp<size_t>(take, std::min<size_t>(2, b.size()), b.size());
        }
        for (size_t k = 0; k < take; ++k) {
            // Evenly from the first to the last window of the block.
            const size_t at = take == 1 ? 0 : k * (b.size() - 1) / (take - 1);
            plan.windows.push_back(b[at]);
        }
    }
    for (const ReadBackWindow& w : plan.windows)
        for (uint32_t i = 0; i < w.count; ++i) {
            uint8_t v = 0;
            if (image.Get(w.address + i, v)) ++plan.bytesCompared;
        }
    return plan;
}

bool ReadFlashWindow(uint16_t port, uint32_t address, uint16_t count, uint8_t* out) {
    uint8_t answer[kLinkMaxData] = {};
    for (int i = 0; i < kReadTries; ++i) {
        LinkReadMemory(port, address, count);
        if (LinkReceiveFrame(port, kLinkTypeSystem, LINK_READ_MEMORY, nullptr, answer, sizeof answer) == count + 1) {
            std::memcpy(out, answer + 1, count);
            return true;
        }
    }
    return false;
}

ReadBackResult CompareReadBack(uint16_t port, const ImageContent& image, const ReadBackPlan& plan,
                               ReadBackReader read) {
    ReadBackResult r;
    for (const ReadBackWindow& w : plan.windows) {
        uint8_t flash[kReadBackChunk] = {};
        if (!read(port, w.address, w.count, flash)) {
            r.outcome = ReadBackOutcome::NoAnswer;
            r.address = w.address;
            return r;
        }
        for (uint16_t i = 0; i < w.count; ++i) {
            uint8_t expected = 0;
            if (!image.Get(w.address + i, expected) || expected == flash[i]) continue;
            r.outcome = ReadBackOutcome::Differs;
            r.address = w.address + i;
            r.expected = expected;
            r.found = flash[i];
            return r;
        }
    }
    return r;
}

bool ReadBackRequested() { return GetVerify() != 0; }

void PrepareReadBack(const char* imagePath, uint16_t compression, uint32_t updateRate) {
    ReadBackState& s = State();
    if (!ReadBackRequested()) return;
    if (compression == kCompressed) {
        s.compressed = true;
        return;
    }
    if (InitFileInfo(imagePath) != 0) return;
    std::vector<uint8_t> buffer(60000);
    uint32_t lineBytes = 0;
    for (uint16_t more = 1; more;) {
        uint16_t length = 0, count = 0;
        if (ReadDataBlock(&more, &length, &count, imagePath, buffer.data(),
                          static_cast<uint16_t>(buffer.size() - kXbiRecordReserve), kXbiRecordReserve, nullptr) != 0 ||
            (more && length == 0))
            return; // the transfer read the same file a moment ago; the report says it was not compared
        for (uint32_t at = 0; at + 5 <= length;) {
            const uint8_t* rec = buffer.data() + at;
            const uint32_t address = (uint32_t{rec[0]} << 16) | (uint32_t{rec[1]} << 8) | rec[2];
            s.image.Put(address, rec + 4, rec[3]);
            at += rec[3] + 5u;
        }
        lineBytes += length;
    }
    s.plan = MakeReadBackPlan(s.image, ReadBackBudgetMs(lineBytes, updateRate));
    s.prepared = true;
}

bool RunReadBack(uint16_t port) {
    ReadBackState& s = State();
    if (!ReadBackRequested() || !s.prepared) return true;
    PhaseBegin("read-back");
    s.result = CompareReadBack(port, s.image, s.plan);
    s.ran = true;
    return s.result.outcome == ReadBackOutcome::Equal;
}

void ReportReadBack(bool switchedOn) {
    ReadBackState& s = State();
    if (!ReadBackRequested()) return;
    if (!switchedOn) {
        vpc::Printf("read-back not done: SWITCH_ON = NO leaves the phone off\n");
        return;
    }
    if (s.compressed) {
        vpc::Printf("read-back not done: the image is compressed, its records are not the flash's bytes\n");
        return;
    }
    if (!s.ran) {
        vpc::Printf("read-back not done: the image could not be read again\n");
        return;
    }
    const ReadBackResult& r = s.result;
    const ReadBackPlan& p = s.plan;
    switch (r.outcome) {
    case ReadBackOutcome::Equal:
        vpc::Printf("read-back: the flash equals the image in every 64 KiB block it writes (%" PRIu32 " block%s, %s%" PRIu32
                    " of %" PRIu32 " bytes)\n",
                    p.blocks, p.blocks == 1 ? "" : "s", p.complete ? "all " : "a sample of ", p.bytesCompared,
                    p.imageBytes);
        return;
    case ReadBackOutcome::Differs:
        ReportAndExit(kModule, __LINE__, kReportUser, kExitReadBackDiffers,
                      "read-back: the flash differs from the image at 0x%06" PRIX32 " (image %02X, flash %02X)\n",
                      r.address, static_cast<unsigned>(r.expected), static_cast<unsigned>(r.found));
    case ReadBackOutcome::NoAnswer:
        ReportAndExit(kModule, __LINE__, kReportUser, kExitReadBackNoAnswer,
                      "read-back: the phone did not answer the read at 0x%06" PRIX32 "; the flash is not verified\n",
                      r.address);
    }
}

void ReadBackReset() {
    delete g;
    g = nullptr;
}

const StateResetEntry kStateReset(&ReadBackReset);
