// The program's module-wide states (the trace, the link counters, the drivers' ports, the
// image buffers, ...) each live in their own module, which can set its state back to what it
// is at program start. Every such module registers that reset here, as the run sequence
// registers its clean-ups with AddEndOfRunHook, so that a test begins from the program's start
// with one call instead of a list of the modules it happens to know.
#pragma once

using StateReset = void (*)();

// Registers a reset; the same one a second time is ignored.
void AddStateReset(StateReset reset);

// Runs every registered reset in the order they were registered, which is the order the
// modules' files were started in and no order to rely on: each reset stands on its own.
void ResetProgramState();

// A module's registration at start-up, beside the state it resets:
//   const StateResetEntry kStateReset(&TraceReset);
struct StateResetEntry {
    explicit StateResetEntry(StateReset reset) { AddStateReset(reset); }
};
