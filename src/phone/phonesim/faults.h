// The fault plan: every fault of the options, each with the uses it has left. Every phase asks
// it at its points with Take(kind, point) and acts on what it hands out.
#pragma once

#include "phonesim/options.h"

#include <cstdint>
#include <vector>

namespace phonesim {

// Where the phone is when it asks: the frame it accepts, the record or PC block it is, the
// phone's own block it sends, or the service-link request it answers.
struct FaultAt {
    uint32_t frame = 0;        // number of the frame (from 1) among those accepted
    uint32_t record = 0;       // number of the data record of the update software (0: none)
    bool control = false;      // a PC control block
    uint8_t mi = 0;            // its MI
    uint32_t miOccurrence = 0; // how often that MI has come, this one included
    bool own = false;          // the phone's own block with MI mi
    bool link = false;         // a service-link request of command (its occurrence in miOccurrence)
    uint32_t command = 0;
};

class FaultPlan {
public:
    explicit FaultPlan(const std::vector<Fault>& faults);

    // The first fault of that kind that strikes here and has a use left (one use is taken), or
    // nullptr.
    const Fault* Take(FaultKind kind, const FaultAt& at);

private:
    static bool Hits(const FaultPoint& point, const FaultAt& at);
    std::vector<Fault> faults_;
    std::vector<uint32_t> left_; // uses left; for a fault of every time, 1 for ever
};

} // namespace phonesim
