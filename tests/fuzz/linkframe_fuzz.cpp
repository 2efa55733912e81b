// The service link's byte stream as the PC receives it: frames taken one after the other into a
// buffer of the room the input's first byte picks, each frame's payload checked against the
// bytes it came from, and the phone's texts searched for the end of its software test.
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "multiport/linkframe.h"
#include "servicelink/phonecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // 0 to 255 bytes of room, exactly that much, so that a write past it is seen.
    const uint16_t capacity = data[0];
    ++data;
    --size;
    std::vector<uint8_t> payload(capacity);
    size_t at = 0;
    while (at < size) {
        LinkFrameParser parser(payload.data(), capacity);
        const size_t start = at;
        int slides = 0;
        LinkFrameParser::Step step = LinkFrameParser::Step::More;
        while (at < size) {
            step = parser.Feed(data[at++]);
            if (step == LinkFrameParser::Step::Slid) ++slides;
            if (step == LinkFrameParser::Step::NoHeader || step == LinkFrameParser::Step::Empty ||
                step == LinkFrameParser::Step::Frame)
                break;
        }
        if (step == LinkFrameParser::Step::NoHeader && slides + 1 != LinkFrameParser::kMaxSlides)
            fuzz::Fail("gave up after the wrong number of slides");
        if (step != LinkFrameParser::Step::Frame) continue;
        // The frame is the last 3 + n bytes taken: header at the slid-to place, then the payload.
        const size_t head = start + static_cast<size_t>(slides);
        const uint8_t n = parser.Length();
        if (n == 0 || head + 3 + n != at) fuzz::Fail("frame does not end where its length says");
        if (data[head] != parser.Type() || data[head + 1] != n || (data[head] ^ n) != data[head + 2])
            fuzz::Fail("header is not the bytes it came from");
        const size_t kept = n < capacity ? n : capacity;
        if (kept && std::memcmp(payload.data(), data + head + 3, kept) != 0) fuzz::Fail("payload changed");
        if (kept == n) {
            char text[kExitTextSize] = {};
            if (ExitTextIn(payload.data(), n, text)) {
                if (std::strlen(text) > n || !std::strstr(text, "EXIT")) fuzz::Fail("exit text wrong");
            }
        }
    }
    return 0;
}
