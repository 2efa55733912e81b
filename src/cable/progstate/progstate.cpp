#include "progstate/progstate.h"

#include <cstdlib>

namespace {

constexpr int kMaxStateResets = 32;

// Zero before any module registers: registrations run while the program's files start, in
// no order, and this needs no start of its own.
StateReset g_resets[kMaxStateResets];
int g_count;

} // namespace

void AddStateReset(StateReset reset) {
    for (int i = 0; i < g_count; ++i)
        if (g_resets[i] == reset) return;
    // More module states than places is a fault of the program, found in its first run.
    if (g_count == kMaxStateResets) std::abort();
    g_resets[g_count++] = reset;
}

void ResetProgramState() {
    for (int i = 0; i < g_count; ++i) g_resets[i]();
}
