// Which update/trace port pairs the driver accepts, and the COM-number mapping.
#include "serial/uart.h"

#include <gtest/gtest.h>

namespace {

struct Combination {
    uint16_t updateCom, traceCom, traceModus;
    uint16_t invalid;
};

// 0 disabled, 1 file, 2 serial.
constexpr Combination kCombinations[] = {
    {1, 2, 2, 0}, {2, 1, 2, 0}, {3, 4, 2, 0}, {4, 3, 2, 0}, {1, 4, 2, 0}, {3, 2, 2, 0},
    // shared IRQ, refused whatever the trace destination
    {1, 3, 0, 1}, {1, 3, 1, 1}, {1, 3, 2, 1}, {3, 1, 0, 1}, {3, 1, 2, 1}, {2, 4, 0, 1}, {2, 4, 1, 1},
    {2, 4, 2, 1},
    // refused only when the trace goes to a serial port
    {4, 2, 2, 1}, {4, 2, 0, 0}, {4, 2, 1, 0}, {2, 2, 2, 1}, {2, 2, 0, 0}, {1, 1, 1, 0},
    // outside COM1..COM4
    {0, 2, 0, 1}, {1, 0, 0, 1}, {5, 2, 0, 1}, {1, 5, 1, 1}, {0, 0, 2, 1},
};

TEST(PortRules, CombinationTable) {
    for (const Combination& c : kCombinations) {
        EXPECT_EQ(ComCombinationInvalid(c.updateCom, c.traceCom, c.traceModus), c.invalid)
            << "COM" << c.updateCom << " with COM" << c.traceCom << ", trace mode " << c.traceModus;
    }
}

TEST(PortRules, ComNumbersMapToIndexesOthersPassThrough) {
    const uint16_t in[] = {1, 2, 3, 4, 0, 5, 0xFFFF};
    const uint16_t out[] = {0, 1, 2, 3, 0, 5, 0xFFFF};
    for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(ComPortIndex(in[i]), out[i]) << in[i];
}

} // namespace
