// The phone's sense of time. Its own times (power key, ignition window, answer delays, time-outs,
// the exit text) are read from a Clock, so that a test can run them on a clock of its own; the
// line time of paced characters stays real.
#pragma once

#include <atomic>
#include <chrono>

namespace phonesim {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
};

class SteadyClock : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

// Time that moves only when told to: for tests.
class ManualClock : public Clock {
public:
    TimePoint Now() const override { return TimePoint(Duration(now_.load())); }
    void Advance(std::chrono::milliseconds ms) { now_ += std::chrono::duration_cast<Duration>(ms).count(); }

private:
    std::atomic<Duration::rep> now_{std::chrono::duration_cast<Duration>(std::chrono::hours(1)).count()};
};

// The clock of the program.
Clock& RealClock();

} // namespace phonesim
