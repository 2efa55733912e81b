// The virtual PC of an in-process test: switched on by the first test of the process, reset
// for every further one (the machine is switched on once per process).
#pragma once

namespace testsupport {

void BootOrResetMachine(const char* programName);

} // namespace testsupport
