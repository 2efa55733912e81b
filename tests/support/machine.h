// The virtual PC of an in-process test: switched on by the first test of the process, reset
// for every further one (the machine is switched on once per process).
#pragma once

namespace testsupport {

void BootOrResetMachine();

// The machine switched on afresh without any serial device (no COM port at all), and the
// program at its start: where the tests of modules that need no port begin.
void FreshMachineWithoutPorts();

} // namespace testsupport
