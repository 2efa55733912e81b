// A service-link frame (type, n, type ^ n, n payload bytes) taken byte by byte, apart from
// the port it comes from: the link port feeds it what the UART received and keeps the clock.
#pragma once

#include <cstdint>

class LinkFrameParser {
public:
    enum class Step {
        More,     // the frame goes on
        Slid,     // three bytes did not make a header: one was slid over
        NoHeader, // the 64th slide: no header within reach
        Empty,    // a header with n 0
        Frame,    // the whole frame is in
    };
    static constexpr int kMaxSlides = 64;

    // Payload bytes beyond capacity are taken and dropped (Length still tells n).
    LinkFrameParser(uint8_t* payload, uint16_t capacity) : payload_(payload), capacity_(capacity) {}

    // Not to be fed again once it gave NoHeader, Empty or Frame.
    Step Feed(uint8_t byte);

    uint8_t Type() const { return head_[0]; }
    uint8_t Length() const { return head_[1]; }

private:
    uint8_t* payload_;
    uint16_t capacity_;
    uint8_t head_[3] = {};
    int headBytes_ = 0;
    int slides_ = 0;
    uint16_t taken_ = 0; // payload bytes
};
