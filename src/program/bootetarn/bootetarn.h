// The boot step of the E-Tarn generation: the update port is handed to the service link for
// the boot and taken back at the rate the boot settled on.
#pragma once

#include <cstdint>

#include "tavoini/settings.h"

// bootDivisor: the rate of the boot; updateDivisor and fastCard: the wanted update rate in, the
// rate the phone now talks at out (also stored into settings->Baudrate). plus: 1 for the
// E-Tarn-Plus, whose loader runs in internal RAM. 0 when the loader has announced itself.
uint16_t BootETarnStep(uint16_t port, uint8_t bootDivisor, uint8_t* updateDivisor, uint16_t* fastCard,
                       IniSettings* settings, uint16_t plus);
