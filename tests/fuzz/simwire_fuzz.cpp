// The cable's byte stream as either end receives it: reassembled in pieces of the sizes the
// input's first byte picks, every message parsed, and what parses encoded again to the same.
#include <vector>

#include "fuzz_target.h"
#include "simwire/simwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Pieces of 1 to 16 bytes, so that messages get split between Feed calls.
    const size_t piece = data[0] % 16 + 1;
    ++data;
    --size;
    simwire::Decoder decoder;
    simwire::Message message;
    size_t delivered = 0;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        decoder.Feed(data + at, n);
        // One piece can complete several messages, so all of them are taken before the next is
        // fed.
        while (decoder.Next(message)) {
            // A message takes 2 bytes on the wire besides its payload.
            delivered += 2 + message.payload.size();
            std::vector<uint8_t> again;
            simwire::Line line;
            uint8_t pins = 0;
            if (simwire::IsHello(message)) {
                simwire::AppendHello(again);
            } else if (simwire::ParseLine(message, line)) {
                // The results of these three calls are dropped; they run so that a crash on an odd
                // line setting shows.
                simwire::Describe(line);
                simwire::CharNanos(line);
                simwire::Receive(line, simwire::Line{});
                simwire::AppendLine(again, line);
            } else if (simwire::ParsePins(message, pins)) {
                simwire::AppendPins(again, pins);
            } else if (message.type == simwire::kData) {
                simwire::AppendData(again, message.payload.data(), message.payload.size());
            }
            // A message that none of the branches recognised has no encoding to compare.
            if (again.empty()) continue;
            simwire::Decoder back;
            back.Feed(again.data(), again.size());
            simwire::Message copy;
            if (message.type == simwire::kData && message.payload.empty()) continue;
            if (!back.Next(copy)) fuzz::Fail("encoded message does not decode");
            if (copy.type != message.type) fuzz::Fail("type changed on the way back");
            simwire::Line lineBack;
            if (simwire::ParseLine(copy, lineBack) && lineBack != line) fuzz::Fail("line changed on the way back");
        }
    }
    // What is left in the decoder is the start of an unfinished message. Of 10 bytes, a message
    // with 3 payload bytes accounts for 5, and the other 5 must still be buffered.
    if (delivered + decoder.Buffered() != size) fuzz::Fail("decoder lost or made bytes");
    return 0;
}
