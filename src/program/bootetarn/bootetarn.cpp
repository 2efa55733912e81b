#include "bootetarn/bootetarn.h"

#include "console/messages.h"
#include "console/trace.h"
#include "pcseri/etarn.h"
#include "serial/uart.h"
#include "servicelink/servicelink.h"
#include "update/bootfunc.h"

namespace {

constexpr uint16_t kLinkBufferSize = 1024;

} // namespace

uint16_t BootETarnStep(uint16_t port, uint8_t bootDivisor, uint8_t* updateDivisor, uint16_t* fastCard,
                       IniSettings* settings, uint16_t plus) {
    EnterState(kStateBootETarn);
    // The two serial drivers never share the port: the service link has it for the boot.
    ComClose(port);

    uint16_t bootCode = kRateCode57600;
    uint32_t bootRate = 0; // the settings keep the rate of the update, not that of the boot
    DivisorToRateCode(bootDivisor, 0, &bootCode, &bootRate);
    LinkOpen(port, bootCode, kLinkBufferSize);

    uint16_t targetCode = kRateCode57600;
    DivisorToRateCode(*updateDivisor, *fastCard, &targetCode, &settings->Baudrate);

    bool started = false;
    const uint16_t booted = ETarnBoot(port, targetCode, plus);
    TRACE(TP_ETARN_MASK, static_cast<int>(ETarnMaskNumber()));
    TRACE(TP_ETARN_TEXT, ETarnText());
    if (booted) {
        uint8_t answer[kETarnAnswerSize] = {};
        started = ETarnLoaderStarted(answer, ReceiveETarnAnswer(port, answer));
    } else {
        TRACE(TP_ETARN_ERROR, static_cast<int>(ETarnErrorCode()));
    }

    const uint16_t endCode = LinkRateCode(port);
    LinkClose(port);
    RateCodeToDivisor(endCode, updateDivisor, &settings->Baudrate, fastCard);
    if (booted && endCode != targetCode) MsgPrint(11, settings->Baudrate / 1000.0);

    // The loader talks 8N1 at the rate the boot ended at.
    ComOpen(port, *updateDivisor, kFramingNone, *fastCard);
    ComSetRts(port, 1);
    return started ? 0 : 1;
}
