#include "memman/memory.h"

#include <cstdlib>

#include "console/message_ids.h"
#include "console/messages.h"
#include "console/trace.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "tools/tools.h"
#include "vpc/vpc.h"

namespace {

constexpr const char* kModule = "memman\\memory_c";

struct BufferSlot {
    int state = kBufferNeverSet;
    uint8_t* memory = nullptr;
};

struct ImageBuffers {
    BufferSlot msw;
    BufferSlot tsw;
};

ImageBuffers g_buffers;

void Release(BufferSlot& slot) {
    std::free(slot.memory);
    slot.memory = nullptr;
}

} // namespace

void ResetImageBuffers() {
    g_buffers.msw.state = kBufferFree;
    g_buffers.tsw.state = kBufferFree;
}

uint8_t* AllocMswBuffer(uint16_t* usableSize) {
    if (g_buffers.msw.state == kBufferAllocated)
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitMswAllocatedTwice, MsgText(132));
    *usableSize = 0;
    const uint32_t freeBytes = DosLargestFreeBlock();
    const uint32_t size = freeBytes > kMswFullSizeAbove ? kMswBufferSize : freeBytes;
    // Less than the reserve would leave no usable room at all.
    if (size <= kMswReserve) return nullptr;
    auto* memory = static_cast<uint8_t*>(std::malloc(size));
    if (!memory) return nullptr;
    *usableSize = static_cast<uint16_t>(size - kMswReserve);
    g_buffers.msw.memory = memory;
    g_buffers.msw.state = kBufferAllocated;
    TRACE(TP_MSW_ALLOC, static_cast<int>(size));
    return memory;
}

void FreeMswBuffer(uint8_t* buffer) {
    (void)buffer; // the buffer handed out is the one remembered
    if (g_buffers.msw.state != kBufferAllocated)
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitMswReleasedTwice, MsgText(133));
    Release(g_buffers.msw);
    g_buffers.msw.state = kBufferFree;
    TRACE(TP_MSW_FREE);
}

uint8_t* AllocTswBuffer(uint32_t* size, const char* fileName) {
    if (g_buffers.tsw.state == kBufferAllocated)
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitTswAllocatedTwice, MsgText(135));
    uint32_t fileSize = 0;
    if (!vpc::FileSize(fileName, fileSize))
        ReportAndExit(kModule, __LINE__, kReportUser, kExitTswNotFound, MsgText(kMsgFileNotFound), fileName);
    const uint32_t needed = fileSize + kTswReserve;
    if (DosLargestFreeBlock() < needed)
        ReportAndExit(kModule, __LINE__, kReportUser, kExitTswTooLarge, MsgText(kMsgTswTooLarge), fileName);
    auto* memory = static_cast<uint8_t*>(std::malloc(needed));
    if (!memory) ReportAndExit(kModule, __LINE__, kReportUser, kExitNoTswMemory, MsgText(131));
    g_buffers.tsw.memory = memory;
    g_buffers.tsw.state = kBufferAllocated;
    TRACE(TP_TSW_ALLOC, needed);
    *size = needed;
    return memory;
}

void FreeTswBuffer(uint8_t* buffer) {
    (void)buffer;
    if (g_buffers.tsw.state != kBufferAllocated)
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitTswReleasedTwice, MsgText(134));
    Release(g_buffers.tsw);
    g_buffers.tsw.state = kBufferFree;
    TRACE(TP_TSW_FREE);
}

void ReleaseImageBuffers() {
    if (g_buffers.msw.state == kBufferAllocated) {
        TRACE(TP_MSW_RELEASE_AT_END);
        Release(g_buffers.msw);
    }
    if (g_buffers.tsw.state == kBufferAllocated) {
        TRACE(TP_TSW_RELEASE_AT_END);
        Release(g_buffers.tsw);
    }
}

int MswBufferState() { return g_buffers.msw.state; }
int TswBufferState() { return g_buffers.tsw.state; }

void ImageBuffersReset() {
    ReleaseImageBuffers();
    g_buffers = ImageBuffers{};
}

const StateResetEntry kStateReset(&ImageBuffersReset);
