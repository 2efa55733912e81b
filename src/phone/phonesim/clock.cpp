#include "phonesim/clock.h"

namespace phonesim {

Clock& RealClock() {
    static SteadyClock clock;
    return clock;
}

} // namespace phonesim
