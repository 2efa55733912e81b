// The link port layer over the multi-port serial core.
#include "multiport/linkport.h"

#include "multiport/linkframe.h"
#include "multiport/serlib.h"
#include "pcports/pcports.h"
#include "progstate/progstate.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "vpc/vpc.h"

#include <algorithm>
#include <new>

namespace {

static_assert(kLinkPortCount <= kComPortCount, "a link port is one of the COM ports");
constexpr uint32_t kRxTicksLimit = 9; // about half a second of BIOS ticks

struct LinkPort {
    uint16_t base = 0;
    uint8_t irq = 0;
    uint16_t open = 0;
    uint32_t rate = 0;
    char parity = 'N';
    uint8_t dataBits = 8, stopBits = 1;
    uint8_t* txQueue = nullptr;
    uint8_t frame[3 + kLinkPortMaxPayload] = {};
    uint16_t resyncs = 0;
};

LinkPort g_ports[kLinkPortCount];
bool g_defaultsSet = false;

void SetDefaults(uint16_t port) {
    LinkPort& p = g_ports[port];
    p.base = kComPorts[port].base;
    p.irq = kComPorts[port].irq;
    p.open = 0;
    p.rate = 0;
    p.parity = 'N';
    p.dataBits = 8;
    p.stopBits = 1;
}

LinkPort& Port(uint16_t port) {
    if (!g_defaultsSet) {
        for (uint16_t i = 0; i < kLinkPortCount; ++i) SetDefaults(i);
        g_defaultsSet = true;
    }
    return g_ports[port];
}

// The special card's fast clock (OUT1) gives these rates at the divisors of the standard ones.
uint32_t ProgrammedRate(uint32_t rate, bool& fastClock) {
    fastClock = true;
    switch (rate) {
    case 100000: return 28800;
    case 200000: return 57600;
    case 400000: return 115200;
    default: fastClock = false; return rate;
    }
}

bool RatePossible(uint32_t rate) {
    bool fast = false;
    const uint32_t programmed = ProgrammedRate(rate, fast);
    return programmed != 0 && programmed <= kSerClock && kSerClock / programmed <= 0xFFFF;
}

// Rate and framing as stored; drops DTR and RTS, sets OUT1 for the fast rates.
int16_t ApplyLine(uint16_t port) {
    LinkPort& p = Port(port);
    bool fast = false;
    const uint32_t programmed = ProgrammedRate(p.rate, fast);
    if (SerSetLine(port, programmed, p.dataBits, p.stopBits, p.parity, kSerFlowOff) != 0) return -1;
    const uint16_t mcr = static_cast<uint16_t>(p.base + UART_MCR);
    vpc::Flags flags = vpc::SaveFlags();
    vpc::Disable();
    const uint8_t v = vpc::In(mcr);
    vpc::Out(mcr, static_cast<uint8_t>(fast ? v | UART_MCR_OUT1 : v & ~UART_MCR_OUT1));
    vpc::RestoreFlags(flags);
    SerStartTransmit(port);
    return 0;
}

// Runs in the interrupt handler after every stored byte: a full queue is emptied as a whole.
void ReceiveHook(uint16_t port) {
    if (SerCount(port, kSerReceive) >= SerSize(port, kSerReceive)) SerFlush(port, kSerReceive);
}

void WaitTransmitEmpty(uint16_t port) {
    while (SerCount(port, kSerTransmit) != 0) {
    }
}

int16_t SetLine(uint16_t port) {
    WaitTransmitEmpty(port);
    if (ApplyLine(port) != 0) return -1;
    SerSetRts(port, true);
    LinkDelayMs(2);
    return 0;
}

} // namespace

int16_t LinkPortSetup(uint16_t port, uint16_t base, uint8_t irq) {
    if (port >= kLinkPortCount) return -1;
    LinkPort& p = Port(port);
    if (p.open) return kLinkPortWrongState;
    p.base = base;
    p.irq = irq;
    return 0;
}

int16_t LinkPortOpen(uint16_t port, uint32_t rate, uint16_t rxSize, uint8_t* rxBuffer) {
    if (port >= kLinkPortCount) return -2;
    LinkPort& p = Port(port);
    if (p.open) return -1;
    p.txQueue = new (std::nothrow) uint8_t[kLinkPortTxQueueSize];
    if (!p.txQueue) return -3;
    rxSize = std::min(rxSize, kLinkPortMaxRxQueue);

    auto fail = [&] {
        delete[] p.txQueue;
        p.txQueue = nullptr;
        return int16_t{-4};
    };
    // The two drivers never share a UART; nor is a port without a queue or a rate opened.
    if (ComIsOpen(port) || !rxBuffer || rxSize == 0 || !RatePossible(rate) || p.irq > 15) return fail();
    if (SerValid(port)) return fail();
    const uint8_t vector = IrqVector(p.irq);
    SerInstall(port, p.base, p.irq, vector, 0);
    if (SerTakeStatus(port) != kSerStatusGood || !SerValid(port)) {
        SerClose(port);
        return fail();
    }
    p.rate = rate;
    if (ApplyLine(port) != 0) {
        SerClose(port);
        p.rate = 0;
        return fail();
    }
    SerSetBuffers(port, rxBuffer, rxSize, p.txQueue, kLinkPortTxQueueSize);
    SerSetReceiveHandler(port, ReceiveHook);
    SerFlush(port, kSerReceive);
    SerFlush(port, kSerTransmit);
    SerSetRts(port, true);
    p.open = 1;
    LinkDelayMs(2);
    return 0;
}

int16_t LinkPortClose(uint16_t port) {
    if (port >= kLinkPortCount) return -2;
    LinkPort& p = Port(port);
    if (!p.open) return -1;
    SerClose(port);
    delete[] p.txQueue;
    p.txQueue = nullptr;
    p.rate = 0;
    p.parity = 'N';
    p.dataBits = 8;
    p.stopBits = 1;
    p.open = 0;
    return 0;
}

int16_t LinkPortSetRate(uint16_t port, uint32_t rate) {
    if (port >= kLinkPortCount) return -1;
    LinkPort& p = Port(port);
    if (!p.open) return kLinkPortWrongState;
    if (!RatePossible(rate)) return -3;
    p.rate = rate;
    return SetLine(port) == 0 ? 0 : -3;
}

int16_t LinkPortSetParity(uint16_t port, char letter) {
    if (port >= kLinkPortCount) return -2;
    LinkPort& p = Port(port);
    if (!p.open) return kLinkPortWrongState;
    if (letter == 'E' || letter == 'e') {
        p.parity = 'E';
    } else if (letter == 'N' || letter == 'n') {
        p.parity = 'N';
    } else {
        return -1;
    }
    SetLine(port);
    return 0;
}

int16_t LinkPortSendFrame(uint16_t port, uint8_t type, uint8_t n, const uint8_t* payload) {
    if (port >= kLinkPortCount) return -2;
    if (n == 0) return -3;
    LinkPort& p = Port(port);
    if (!p.open) return kLinkPortWrongState;
    p.frame[0] = type;
    p.frame[1] = n;
    p.frame[2] = static_cast<uint8_t>(type ^ n);
    std::copy(payload, payload + n, p.frame + 3);
    const uint16_t length = static_cast<uint16_t>(n + 3);
    while (kLinkPortTxQueueSize - SerCount(port, kSerTransmit) < length) {
    }
    for (uint16_t i = 0; i < length; ++i)
        if (!SerQueueByte(port, p.frame[i])) return -1;
    return 0;
}

int16_t LinkPortSendString(uint16_t port, const char* text) {
    if (port >= kLinkPortCount) return -2;
    if (!Port(port).open) return kLinkPortWrongState;
    for (; *text; ++text) {
        while (SerCount(port, kSerTransmit) >= kLinkPortTxQueueSize) {
        }
        if (!SerQueueByte(port, static_cast<uint8_t>(*text))) return -1;
    }
    return 0;
}

int16_t LinkPortReceiveFrame(uint16_t port, uint8_t* type, uint8_t* n, uint8_t* payload, uint16_t capacity) {
    if (port >= kLinkPortCount) return -2;
    LinkPort& p = Port(port);
    if (!p.open) return kLinkPortWrongState;
    const uint32_t start = SerTicks();
    uint8_t byte = 0;
    if (!SerTakeByte(port, &byte)) return -1;
    LinkFrameParser parser(payload, capacity);
    for (;;) {
        switch (parser.Feed(byte)) {
        case LinkFrameParser::Step::More: break;
        case LinkFrameParser::Step::Slid: ++p.resyncs; break;
        case LinkFrameParser::Step::NoHeader: ++p.resyncs; return -5;
        case LinkFrameParser::Step::Empty: return -4;
        case LinkFrameParser::Step::Frame:
            *type = parser.Type();
            *n = parser.Length();
            return 0;
        }
        // The next byte as it arrives, within the time of the whole frame.
        while (!SerTakeByte(port, &byte))
            if (SerTicks() - start >= kRxTicksLimit) return -3;
    }
}

int32_t LinkPortRxCount(uint16_t port) {
    if (port >= kLinkPortCount) return -2;
    if (!Port(port).open) return kLinkPortWrongState;
    return SerCount(port, kSerReceive);
}

int16_t LinkPortSendByte(uint16_t port, uint8_t byte) {
    if (port >= kLinkPortCount) return -2;
    if (!Port(port).open) return kLinkPortWrongState;
    vpc::Flags flags = vpc::SaveFlags();
    vpc::Disable();
    SerFlush(port, kSerReceive);
    SerFlush(port, kSerTransmit);
    SerSendDirect(port, byte);
    vpc::RestoreFlags(flags);
    return 0;
}

int16_t LinkPortGetByte(uint16_t port, uint8_t* byte) {
    if (port >= kLinkPortCount) return -2;
    if (!Port(port).open) return kLinkPortWrongState;
    return SerTakeByte(port, byte) ? 0 : -1;
}

int16_t LinkPortDtrOn(uint16_t port) {
    if (port >= kLinkPortCount) return -1;
    if (!Port(port).open) return kLinkPortWrongState;
    SerSetDtr(port, true);
    return 0;
}

int16_t LinkPortDtrOff(uint16_t port) {
    if (port >= kLinkPortCount) return -1;
    if (!Port(port).open) return kLinkPortWrongState;
    SerSetDtr(port, false);
    return 0;
}

uint16_t LinkPortIsOpen(uint16_t port) { return port < kLinkPortCount ? Port(port).open : 0; }
uint32_t LinkPortRate(uint16_t port) { return port < kLinkPortCount ? Port(port).rate : 0; }
char LinkPortParity(uint16_t port) { return port < kLinkPortCount ? Port(port).parity : 'N'; }
uint16_t LinkPortResyncCount(uint16_t port) { return port < kLinkPortCount ? Port(port).resyncs : 0; }

void LinkPortReset() {
    for (uint16_t i = 0; i < kLinkPortCount; ++i) {
        LinkPort& p = Port(i);
        if (p.open) LinkPortClose(i);
        SetDefaults(i);
        p.resyncs = 0;
    }
    SerReset();
}
const StateResetEntry kStateReset(&LinkPortReset);
