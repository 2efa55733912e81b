// What a person at a terminal sees besides the program's own lines: the rate and the times of
// the records, the length of each phase, and what a long wait waits for. None of it is written
// when standard output is not a terminal, so files and pipes get the program's lines as they are.
#pragma once

#include <cstdint>
#include <string>

// Ends the phase before (its length shown) and starts this one; the name stays referenced.
void PhaseBegin(const char* name);
// Ends the current phase, if one runs.
void PhaseEnd();
// The phase that runs now and how long it has run, or nullptr when none runs.
const char* CurrentPhase(uint32_t& msSoFar);
// "(waiting for WHAT; HOW)": said once at the start of a wait that can take long.
void WaitNotice(const char* what, const char* how);
// Appended to the records line: the rate and the times, measured from the start of the
// "records" phase.
void ShowRecordsRate(uint32_t bytesDone, uint32_t bytesTotal);

// "  123.4 kbit/s  0:05 so far  0:20 left" (no time left when the total is unknown, nothing
// before the first second).
std::string RecordsRateText(uint32_t bytesDone, uint32_t bytesTotal, uint32_t elapsedMs);
// "contact 2.3 s", "records 1:04.2"
std::string PhaseLengthText(const char* name, uint32_t ms);

void ProgressReset(); // tests
