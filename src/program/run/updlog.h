// The record of every update: one JSON line a run that reached the phone appends to the
// update log when it ends, whatever the end.
#pragma once

#include <cstdint>
#include <string>

struct RunState;

// From here on the end of the run writes its record (the run stays referenced).
void ArmUpdateLog(const RunState& run);

// The record of the run, ending now with the code and message the termination holds.
std::string UpdateLogLine(const RunState& run, int64_t endSeconds, uint32_t runMs);
