// The boot-strap loader: it takes the update program into RAM as data records and starts it on
// MI_EOT, if it was written for this chip (its first record begins with its tag).
#pragma once

#include "phonesim/blocklink.h"

namespace phonesim {

class Loader : public FrameHandler {
public:
    Loader(Context& c, BlockLink& link) : c_(c), link_(link) {}
    void OnRecord(const Frame& f) override;
    void OnControl(uint8_t mi, const std::vector<uint8_t>& data) override;

private:
    Context& c_;
    BlockLink& link_;
};

} // namespace phonesim
