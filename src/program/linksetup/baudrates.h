// The rates of the update link: what the settings ask for, fitted to the chip generation and
// the host, as UART divisors for the boot and for the update.
#pragma once

#include <cstdint>

#include "tavoini/settings.h"

// Fixes Baudrate and DoubleRate for the chip type; delivers the fast-card flag and two 8-bit divisors.
void ResolveBaudRates(uint16_t* fastCard, IniSettings* settings, uint16_t hostClass, uint16_t chipType,
                      uint8_t* bootDivisor, uint8_t* updateDivisor);
