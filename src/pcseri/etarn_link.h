// Stand-in declarations of the service-link calls the boot makes, until the serial library
// and the service link are in this branch.
#pragma once

#include <cstdint>

int16_t LinkPortSendByte(uint16_t port, uint8_t byte);
int16_t LinkPortGetByte(uint16_t port, uint8_t* byte);
int16_t LinkPortDtrOn(uint16_t port);
int16_t LinkPortDtrOff(uint16_t port);
int LinkOpen(uint16_t port, uint16_t rateCode, uint16_t bufferSize);
int LinkClose(uint16_t port);
int LinkSetRate(uint16_t port, uint16_t rateCode);
uint32_t LinkRateValue(uint16_t rateCode);
uint16_t LinkRateCode(uint16_t port);
