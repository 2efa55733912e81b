// The end of the update: the phone is switched on in normal mode and the new software is
// tested through the service link.
#pragma once

#include <cstdint>

// Main state 17 after it has been entered. switchOn: the SWITCH_ON setting (0: nothing is
// done, the update port stays open for the termination). Closes the update port, switches
// the phone on and tests it; a failed test ends the run with exit code 350.
void SwitchOnTest(uint16_t port, uint16_t switchOn, uint8_t chipType);
