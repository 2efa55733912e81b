// How much processor time a long busy-wait on the interval timer costs, and how exact it
// stays: a 2-second DelayMs should use under 5 % of one core and end within a millisecond.
#include "bench_cli.h"
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

#include "serial/timer.h"
#include "vpc/vpc.h"

namespace {

// Calls DelayMs for five lengths and compares the time asked for with wall time and processor
// time. Measure reads both clocks around one delay, and main boots the virtual PC and calibrates
// the timer before the first call. Only the 2000 ms row decides the verdict and the exit status, 0
// when the target is met and 1 when not.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double wallMs;
    double cpuPercent;
};

Result Measure(uint16_t ms) {
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    DelayMs(ms);
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double, std::milli>(t1 - t0).count();
    // cpu is in seconds and wall in milliseconds, hence the factor 1000: 0.05 s of processor time
    // in a 2000 ms delay gives 2.5 %. The test for wall > 0 avoids a division by zero.
    return {wall, wall > 0 ? 100.0 * cpu * 1000.0 / wall : 0.0};
}

} // namespace

constexpr const char* kUsage =
    "usage: bench_delay [--help | --version]\n"
    "P0: busy-waits of 1 ms to 2 s with DelayMs on the virtual interval timer; prints for each\n"
    "the time it took, its error and the CPU time it cost. Goal for the 2-second delay: at\n"
    "most 0.05 of one core, within 1 ms. The last line holds the ratios.\n";

int main(int argc, char** argv) {
    if (argc > 1) {
        if (bench::StandardOption(argv[1], "bench_delay", kUsage)) return 0;
        return bench::WrongOption("bench_delay", argv[1]);
    }
    vpc::Boot(argc, argv);
    const int32_t ticks = TimerCalibrate();
    std::printf("DelayMs on the virtual interval timer (%d ticks per ms)\n", ticks);
    std::printf("%8s %12s %10s %9s\n", "asked ms", "took ms", "error ms", "cpu %");
    bool ok = true;
    Result last{};
    for (uint16_t ms : {1, 10, 100, 500, 2000}) {
        const Result r = Measure(ms);
        std::printf("%8u %12.3f %10.3f %9.2f\n", ms, r.wallMs, r.wallMs - ms, r.cpuPercent);
        if (ms == 2000) {
            // fabs makes an early end count as well as a late one: 1999.2 ms passes, 1998.9 ms
            // does not.
            ok = r.cpuPercent <= 5.0 && std::fabs(r.wallMs - ms) < 1.0;
            last = r;
        }
    }
    std::printf("2-second delay: %s (target: at most 5 %% of one core, within 1 ms)\n", ok ? "met" : "MISSED");
    std::printf("ratios: P0 %.3f of a core, error %.3f ms\n", last.cpuPercent / 100.0, last.wallMs - 2000.0);
    vpc::Exit(ok ? 0 : 1);
}
