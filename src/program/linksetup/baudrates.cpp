#include "linksetup/baudrates.h"

#include "chips/chips.h"
#include "console/messages.h"

void ResolveBaudRates(uint16_t* fastCard, IniSettings* s, uint16_t hostClass, uint16_t chipType,
                      uint8_t* bootDivisor, uint8_t* updateDivisor) {
    auto cut = [](uint32_t quotient) { return static_cast<uint8_t>(quotient & 0xFF); };
    if (const FixedRates* fixed = ChipGenerationOf(chipType).fixedRates) {
        if (s->Baudrate != 0) MsgPrint(fixed->ignoredMessage, static_cast<long>(s->Baudrate));
        const FixedRate& rate = s->FastBoot == 0 ? fixed->normal : fixed->fast;
        if (rate.doubleRate != kKeepDoubleRate) s->DoubleRate = static_cast<uint16_t>(rate.doubleRate);
        s->Baudrate = rate.baudrate;
        *fastCard = s->FastBoot == 0 ? 0 : 1;
        *bootDivisor = rate.bootDivisor;
        *updateDivisor = rate.updateDivisor;
        return;
    }
    // Tarn and the unknown chip types: the configured rate counts.
    if (s->FastBoot == 0) {
        *fastCard = 0;
        if (s->Baudrate == 0) {
            s->Baudrate = 57600;
            s->DoubleRate = 1;
        }
        *updateDivisor = cut(115200u / s->Baudrate);
        *bootDivisor = s->DoubleRate == 1 ? cut(230400u / s->Baudrate) : *updateDivisor;
    } else {
        *fastCard = 1;
        if (s->Baudrate == 0) {
            // The full fast rate only where nothing else shares the machine's time.
            if (hostClass == 1 || s->IgnoreWin == 1) {
                s->Baudrate = 203000;
                s->DoubleRate = 1;
            } else {
                s->Baudrate = 101500;
                s->DoubleRate = 0;
            }
        }
        *updateDivisor = cut(406000u / s->Baudrate);
        *bootDivisor = s->DoubleRate == 1 ? cut(812000u / s->Baudrate) : *updateDivisor;
    }
}
