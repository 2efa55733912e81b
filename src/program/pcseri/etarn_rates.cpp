// Conversions between the UART divisors of the update link and the service link's rate codes.
#include "pcseri/etarn.h"

#include "servicelink/servicelink.h"

void DivisorToRateCode(uint8_t divisor, uint16_t fastClock, uint16_t* code, uint32_t* rate) {
    // The fast clock turns divisors 1, 2 and 4 into 400000, 200000 and 100000 baud.
    switch (divisor) {
    case 1: *code = fastClock ? 12 : 9; break;
    case 2: *code = fastClock ? 10 : 7; break;
    case 3: *code = 6; break;
    case 4: *code = fastClock ? 8 : 5; break;
    case 6: *code = 3; break;
    case 8: *code = 2; break;
    case 12: *code = 1; break;
    default: *code = 7; break;
    }
    *rate = LinkRateValue(*code);
}

void RateCodeToDivisor(uint16_t code, uint8_t* divisor, uint32_t* rate, uint16_t* fastClock) {
    *fastClock = 0;
    switch (code) {
    case 1: *divisor = 12; *rate = 9600; return;
    case 2: *divisor = 8; *rate = 14400; return;
    case 3: *divisor = 6; *rate = 19200; return;
    case 4: *divisor = 2; *rate = 57600; return; // 23040 baud has no divisor of its own
    case 5: *divisor = 4; *rate = 28800; return;
    case 6: *divisor = 3; *rate = 38400; return;
    case 7: *divisor = 2; *rate = 57600; return;
    case 8: *divisor = 4; *rate = 100000; *fastClock = 1; return;
    case 9: *divisor = 1; *rate = 115200; return;
    case 10: *divisor = 2; *rate = 200000; *fastClock = 1; return;
    case 11: return; // 230000 baud: no divisor gives it
    case 12: *divisor = 1; *rate = 400000; *fastClock = 1; return;
    default: *divisor = 2; *rate = 57600; return;
    }
}
