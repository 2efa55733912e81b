// The switched-off phone: its boot ROM wakes on the ignition input (DTR through the cable) or on
// the power key, measures the rate of the PC's wake-up byte and takes boot-strap blocks, or the
// switch-on program that starts the phone's software.
#pragma once

#include "phonesim/blocklink.h"

namespace phonesim {

class BootRom {
public:
    BootRom(Context& c, BlockLink& link) : c_(c), link_(link) {}
    // Waits a little for the PC; serves what it starts.
    void Step();

private:
    enum class BootRead { Ok, Timeout, Short, BadCheck };
    bool Awake() const;
    bool FallsSilent(uint32_t block); // boot-silent-after: true when the phone falls silent here
    void RunTarnBlocks();
    void RunEtarnBlocks();
    bool RunEtarnBaudSwitch(uint32_t baud); // false when the PC gave up
    void RunTarnSwitchOn(); // a newer ROM woken the older generation's way
    BootRead ReadBootBlock(std::vector<uint8_t>& data, uint8_t skip, int firstTimeoutMs);
    void SwitchOn(const std::vector<uint8_t>& report); // sends what the program reports, then runs
    void SwitchedOn(Clock::TimePoint on);

    Context& c_;
    BlockLink& link_;
};

} // namespace phonesim
