// Millisecond busy-waits on counter 0 of the interval timer.
#pragma once

#include <cstdint>

uint16_t PitReadCounter();        // rising reading, interrupts masked around the read
int32_t TimerCalibrate();
uint16_t DelayMs(uint16_t ms);

uint16_t LinkPitReadCounter();    // the service-link instance leaves interrupts alone
int32_t LinkTimerCalibrate();
uint16_t LinkDelayMs(uint16_t ms);

void TimerReset(); // tests: both instances back to 2386 ticks per millisecond
