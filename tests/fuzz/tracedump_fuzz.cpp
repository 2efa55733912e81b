// A trace file or a captured serial trace, decoded whole and while streaming in pieces.
#include <algorithm>
#include <string>

#include "decode.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tracedump::LooksLikeSerialStream(data, size);
    tracedump::DecodeTraceFile(data, size);
    tracedump::DecodeSerialStream(data, size);
    // Pieces of 1 to 64 bytes; an empty input has no first byte to read.
    const size_t piece = size ? data[0] % 64 + 1 : 1;
    for (bool serial : {false, true}) {
        tracedump::StreamDecoder stream(serial);
        size_t lines = 0;
        const auto emit = [&lines](const std::string&) { ++lines; };
        for (size_t at = 0; at < size; at += piece) {
            const size_t n = std::min(piece, size - at);
            stream.Feed(data + at, n, at + n == size, emit);
        }
        // The loop above does not run for an empty input, so the end has to be announced here.
        if (size == 0) stream.Feed(data, 0, true, emit);
    }
    std::string text;
    // Takes the raw input as a payload, without a record header, against a format that mixes five
    // conversions.
    tracedump::DecodePayload("%s %d %l %f %c", data, size, text);
    return 0;
}
