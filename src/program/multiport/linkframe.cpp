#include "multiport/linkframe.h"

LinkFrameParser::Step LinkFrameParser::Feed(uint8_t byte) {
    if (headBytes_ < 3) {
        head_[headBytes_++] = byte;
        if (headBytes_ < 3) return Step::More;
        if ((head_[0] ^ head_[1]) != head_[2]) {
            head_[0] = head_[1];
            head_[1] = head_[2];
            headBytes_ = 2;
            return ++slides_ == kMaxSlides ? Step::NoHeader : Step::Slid;
        }
        if (head_[1] == 0) return Step::Empty;
        return Step::More;
    }
    if (taken_ < capacity_) payload_[taken_] = byte;
    return ++taken_ == head_[1] ? Step::Frame : Step::More;
}
