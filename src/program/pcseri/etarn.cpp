// The E-Tarn boot on a service-link port. Every byte sent empties the port's receive queue
// first, so an answer is always the answer to the byte just sent. Waits count BIOS ticks.
#include "pcseri/etarn.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "images/etarn_blocks.h"
#include "multiport/linkport.h"
#include "progstate/progstate.h"
#include "servicelink/servicelink.h"
#include "serial/timer.h"
#include "vpc/vpc.h"

namespace {

constexpr uint8_t kSync = 0x55;
constexpr uint8_t kPrompt = 0xA5;
constexpr uint8_t kRateProbe = 0x72; // tried at the new rate, then confirms it at 57600
constexpr uint8_t kKeepRate = 0x01;  // tells the loader to stay at 57600

constexpr uint32_t kTimeoutTicks = 55; // a little over 3 seconds of the 18.2 Hz clock
constexpr int kSyncAttempts = 200;
constexpr int kSyncPolls = 11;
constexpr uint16_t kSyncPollMs = 2;

struct ETarnState {
    uint8_t lastByte = 0;
    uint8_t lastResult = 0; // 0 a byte came, 1 time-out
    uint8_t mask = 0;
    uint8_t error = kETarnOk;
    char text[kETarnTextSize] = {};
    uint8_t answer[kETarnAnswerSize] = {};
};

ETarnState g_etarn;

__attribute__((format(printf, 1, 2))) void SetText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_etarn.text, sizeof g_etarn.text, format, args);
    va_end(args);
}

uint32_t BiosTickCount() {
    vpc::Regs r;
    r.ax = 0x0000;
    vpc::Int1A(r);
    return static_cast<uint32_t>(r.cx) << 16 | r.dx;
}

void SendByte(uint16_t port, uint8_t byte) {
    // The serial library takes a byte at once (it waits for the transmitter itself).
    LinkPortSendByte(port, byte);
}

bool IsMaskNumber(uint8_t byte) { return (byte & 0xF0) == 0xA0; }

} // namespace

uint8_t ReadByteTicks(uint16_t port) {
    uint32_t start = BiosTickCount();
    for (;;) {
        const uint32_t now = BiosTickCount();
        if (now < start) start = 0; // the counter went back to 0 at midnight
        if (now > start + kTimeoutTicks) {
            g_etarn.lastResult = 1;
            return 1;
        }
        uint8_t byte = 0;
        if (LinkPortGetByte(port, &byte) == 0) {
            g_etarn.lastByte = byte;
            g_etarn.lastResult = 0;
            return 0;
        }
    }
}

uint8_t StartETarnCpu(uint16_t port) {
    SetText("Starting E-TARN CPU");
    g_etarn.lastByte = kSync;
    bool got = false;
    LinkPortDtrOn(port); // the ignition line, held while the ROM is woken
    for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
        SendByte(port, kSync);
        // Until the chip has answered once, give it time; afterwards one short poll each.
        for (int poll = 0; poll < kSyncPolls; ++poll) {
            LinkDelayMs(kSyncPollMs);
            uint8_t byte = 0;
            if (LinkPortGetByte(port, &byte) == 0) {
                g_etarn.lastByte = byte;
                got = true;
            }
            if (got) break;
        }
        if (IsMaskNumber(g_etarn.lastByte)) break;
    }
    g_etarn.mask = g_etarn.lastByte;
    LinkPortDtrOff(port);
    if (!got) {
        SetText("no response from E-TARN");
        return kETarnNoResponse;
    }
    if (IsMaskNumber(g_etarn.mask)) return kETarnOk;
    SetText("received wrong E-TARN Masknumber (0x%02X), expected 0xA0-0xAF", g_etarn.mask);
    return kETarnUnexpected;
}

namespace {

void SendBlock(uint16_t port, const ETarnBootBlock& block) {
    SendETarnBlock(port, block.length, block.data);
}

// 0xA5 from the phone: the prompt for a block, or its acknowledge. kETarnOk when it came.
uint8_t AwaitPrompt(uint16_t port, const char* block, const char* expecting = "prompt") {
    if (ReadByteTicks(port)) return kETarnTimeout;
    if (g_etarn.lastByte == kPrompt) return kETarnOk;
    SetText("received unknown character (0x%02X), expecting %s (0x%02X) for BOT block %s", g_etarn.lastByte,
            expecting, kPrompt, block);
    return kETarnUnexpected;
}

// The "Switch Baudrate" block and the handshake that confirms the new rate or keeps 57600.
uint8_t SwitchBaudrate(uint16_t port, uint16_t targetCode) {
    if (uint8_t r = AwaitPrompt(port, "\"Switch Baudrate\"")) return r;
    SendBlock(port, ETarnSwitchBaudBlock(targetCode));
    if (uint8_t r = AwaitPrompt(port, "\"Switch Baudrate\"", "ACK")) return r;

    SetText("switching to higher baudrate");
    LinkSetRate(port, targetCode);
    SendByte(port, kRateProbe);
    if (ReadByteTicks(port)) return kETarnTimeout;
    LinkSetRate(port, kRateCode57600);
    if (g_etarn.lastByte == kRateProbe) {
        SendByte(port, kRateProbe);
        if (ReadByteTicks(port)) return kETarnTimeout;
        SetText("switching to higher baudrate %lu Baud o. k.", static_cast<unsigned long>(LinkRateValue(targetCode)));
        LinkSetRate(port, targetCode);
    } else {
        SendByte(port, kKeepRate);
        if (ReadByteTicks(port)) return kETarnTimeout;
        SetText("switching to higher baudrate bad, going on with %lu Baud",
                static_cast<unsigned long>(LinkRateValue(kRateCode57600)));
    }
    SendByte(port, kRateProbe); // at the rate now set: the loader answers with the prompt for block 5
    return kETarnOk;
}

} // namespace

uint8_t SendETarnBootBlocks(uint16_t port, uint16_t targetCode, uint16_t internalRam) {
    if (internalRam)
        SetText("received prompt for BOT block 1, sending Botblock 1 (internal RAM)");
    else
        SetText("received prompt for BOT block 1, sending Botblock 1 (external or internal RAM)");
    SendBlock(port, ETarnBlock1(internalRam));
    if (uint8_t r = AwaitPrompt(port, "2")) return r;

    SetText("received prompt for BOT block 2, sending Botblock 2");
    SendBlock(port, ETarnBlock(2));
    // After block 2 the phone tests its RAM and may report a failure instead of the prompt.
    const int count = ReceiveETarnAnswer(port, g_etarn.answer);
    if (uint8_t r = ETarnAnswerAfterBlock2(g_etarn.answer, count, g_etarn.text, sizeof g_etarn.text)) return r;

    SetText("received prompt for BOT block 3, sending Botblock 3");
    SendBlock(port, ETarnBlock(3));
    if (uint8_t r = AwaitPrompt(port, "4")) return r;

    SetText("received prompt for BOT block 4, sending Botblock 4");
    SendBlock(port, ETarnBlock(4));
    if (targetCode != kRateCode57600) {
        if (uint8_t r = SwitchBaudrate(port, targetCode)) return r;
    }
    if (uint8_t r = AwaitPrompt(port, "5")) return r;

    SetText("received prompt for BOT block 5, sending Botblock 5");
    SendBlock(port, ETarnBlock(5));
    if (uint8_t r = AwaitPrompt(port, "6")) return r;

    SetText("received prompt for BOT block 6, sending Botblock 6");
    SendBlock(port, ETarnBlock(6));
    return kETarnOk;
}

void SendETarnBlock(uint16_t port, uint16_t length, const uint8_t* data) {
    SendByte(port, static_cast<uint8_t>(length));
    uint8_t check = 0;
    for (uint16_t i = 0; i < length; ++i) {
        SendByte(port, data[i]);
        check ^= data[i];
    }
    SendByte(port, check);
}

int ReceiveETarnAnswer(uint16_t port, uint8_t* buffer) {
    int count = 0;
    while (count < ETarnAnswerLength(buffer, count)) {
        if (ReadByteTicks(port)) return count;
        buffer[count++] = g_etarn.lastByte;
    }
    return count;
}

uint16_t ETarnBoot(uint16_t port, uint16_t targetCode, uint16_t internalRam) {
    if (targetCode < kRateCode115200 || targetCode > kRateCode460000) targetCode = kRateCode57600;
    g_etarn.error = StartETarnCpu(port);
    if (g_etarn.error == kETarnOk) g_etarn.error = SendETarnBootBlocks(port, targetCode, internalRam ? 1 : 0);
    return g_etarn.error == kETarnOk ? 1 : 0;
}

uint8_t ETarnLastByte() { return g_etarn.lastByte; }
uint8_t ETarnMaskNumber() { return g_etarn.mask; }
uint8_t ETarnErrorCode() { return g_etarn.error; }
const char* ETarnText() { return g_etarn.text; }

void ETarnReset() { g_etarn = ETarnState{}; }
const StateResetEntry kStateReset(&ETarnReset);
