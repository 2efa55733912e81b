// The phone's normal-mode software: the service link (frame type, N, type XOR N, N data bytes) at
// 57600 baud 8N1, and the AT mode at 19200 baud that switches to it.
#pragma once

#include "phonesim/context.h"

namespace phonesim {

class ServiceLink {
public:
    explicit ServiceLink(Context& c) : c_(c) {}
    void StepNormal();
    void StepAtMode();

private:
    void Handle(uint8_t type, const std::vector<uint8_t>& data);
    void HandleCommand(uint8_t command);
    void Send(uint8_t type, const std::vector<uint8_t>& data);
    // The answer to a request of that command, with the faults of its point.
    void Answer(Command which, uint8_t type, const std::vector<uint8_t>& data);
    std::vector<uint8_t> ReadMemory(uint32_t address, uint16_t count) const;

    Context& c_;
};

} // namespace phonesim
