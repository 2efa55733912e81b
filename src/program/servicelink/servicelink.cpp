// The service-link library: the phone's normal-mode link over the link port layer.
#include "servicelink/servicelink.h"

#include "multiport/linkport.h"
#include "progstate/progstate.h"
#include "report/exitcodes.h"
#include "serial/timer.h"
#include "vpc/vpc.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kRates[] = {4800,   9600,   14400,  19200,  23040,  28800,  38400,
                               57600,  100000, 115200, 200000, 230000, 400000, 460000};
constexpr uint16_t kRateCount = sizeof kRates / sizeof kRates[0];
constexpr uint16_t kPollStepMs = 10;
constexpr uint16_t kDefaultTimeoutMs = 250;
constexpr uint16_t kDefaultTries = 3;
constexpr uint16_t kAtPauseMs = 500;
constexpr int kAtAnswerSize = 20;

struct ServicePort {
    int open = 0;
    uint8_t* buffer = nullptr; // the link port's receive queue
    uint32_t rate = 0;
    uint16_t mode = kLinkReceivePolled;
    uint16_t timeoutMs = kDefaultTimeoutMs;
    uint16_t tries = kDefaultTries;
    uint8_t frame[kLinkMaxData] = {}; // the largest frame a phone can announce
    uint8_t frameType = 0;
    uint8_t frameLength = 0;
};

struct Library {
    ServicePort ports[kLinkPortCount];
    vpc::SignalHandler previousBreak = SIG_DFL;
    LinkExitHandler exit = nullptr;
};

Library& L() {
    static Library library;
    return library;
}

int OpenCount() {
    int n = 0;
    for (const ServicePort& p : L().ports) n += p.open ? 1 : 0;
    return n;
}

ServicePort* OpenPort(uint16_t port) {
    if (port >= kLinkPortCount || !L().ports[port].open) return nullptr;
    return &L().ports[port];
}

void ClosePortNow(uint16_t port) {
    ServicePort& p = L().ports[port];
    LinkPortClose(port);
    delete[] p.buffer;
    p = ServicePort{};
}

void EnableBreakChecking() {
    vpc::Regs r;
    r.ax = 0x3301;
    r.dx = 1;
    vpc::Int21(r);
}

// One reception attempt into the port's frame buffer.
bool Attempt(uint16_t port, ServicePort& p) {
    uint8_t type = 0, n = 0;
    if (LinkPortReceiveFrame(port, &type, &n, p.frame, sizeof p.frame) != 0) return false;
    p.frameType = type;
    p.frameLength = n;
    return true;
}

bool Contains(const uint8_t* bytes, int length, const char* text) {
    const int t = static_cast<int>(std::strlen(text));
    for (int i = 0; i + t <= length; ++i)
        if (std::memcmp(bytes + i, text, static_cast<size_t>(t)) == 0) return true;
    return false;
}

// One switch command in its two parts: 1 "OK\r" came, 0 it did not, -1 the answer did not fit.
int AtCommand(uint16_t port, const char* first, const char* second) {
    uint8_t answer[kAtAnswerSize] = {};
    int length = 0;
    auto collect = [&] {
        const int32_t waiting = LinkPortRxCount(port);
        if (waiting < 1 || length + waiting >= kAtAnswerSize) return false;
        for (int32_t i = 0; i < waiting; ++i) {
            uint8_t byte = 0;
            if (LinkPortGetByte(port, &byte) != 0) break;
            answer[length++] = byte;
        }
        return true;
    };
    LinkPortSendString(port, first);
    LinkDelayMs(kAtPauseMs);
    if (!collect()) return -1;
    LinkPortSendString(port, second);
    LinkDelayMs(kAtPauseMs);
    if (!collect()) return -1;
    // The echo of the command comes first; the answer is searched from the second byte on.
    return Contains(answer + 1, length - 1, "OK\r") ? 1 : 0;
}

} // namespace

int LinkOpen(uint16_t port, uint16_t rateCode, uint16_t bufferSize) {
    if (port >= kLinkPortCount || bufferSize < kLinkMinBuffer) return 0;
    Library& lib = L();
    ServicePort& p = lib.ports[port];
    if (p.open || p.buffer) return 0;
    uint8_t* buffer = new (std::nothrow) uint8_t[bufferSize]();
    if (!buffer) return 0;
    const bool first = OpenCount() == 0;
    if (first) LinkTimerCalibrate();
    const uint32_t rate = LinkRateValue(rateCode);
    if (LinkPortOpen(port, rate, bufferSize, buffer) != 0) {
        delete[] buffer;
        return 0;
    }
    p = ServicePort{};
    p.buffer = buffer;
    p.rate = rate;
    if (first) {
        const vpc::SignalHandler previous = vpc::Signal(SIGINT, LinkBreakHandler);
        if (previous == SIG_ERR) {
            LinkPortClose(port);
            delete[] buffer;
            p = ServicePort{};
            return 0;
        }
        lib.previousBreak = previous;
        EnableBreakChecking();
    }
    p.open = 1;
    return 1;
}

int LinkClose(uint16_t port) {
    if (!OpenPort(port)) return 0;
    ServicePort& p = L().ports[port];
    LinkDelayMs(100);
    const int result = LinkPortClose(port);
    uint8_t* buffer = p.buffer;
    p = ServicePort{};
    if (OpenCount() == 0) vpc::Signal(SIGINT, L().previousBreak);
    delete[] buffer;
    return result;
}

int LinkIsOpen(uint16_t port) { return OpenPort(port) ? 1 : 0; }

void LinkCloseAll() {
    for (uint16_t port = 0; port < kLinkPortCount; ++port)
        if (OpenPort(port)) LinkClose(port);
}

int16_t LinkSendFrame(uint16_t port, uint8_t type, uint16_t n, const uint8_t* data) {
    if (!OpenPort(port)) return kLinkPortWrongState;
    uint8_t length = static_cast<uint8_t>(n & 0xFF);
    if (length == 255) length = 254;
    return LinkPortSendFrame(port, type, length, data);
}

int LinkReceiveFrame(uint16_t port, uint8_t type, uint8_t first, uint8_t* outType, uint8_t* data, uint16_t size) {
    ServicePort* p = OpenPort(port);
    if (!p) return 0;
    uint32_t counted = 0;
    for (;;) {
        if (p->mode == kLinkReceivePolled) {
            counted += kPollStepMs;
            LinkDelayMs(kPollStepMs);
        }
        if (Attempt(port, *p) && (type == 0 || p->frameType == type) && (first == 0 || p->frame[0] == first)) {
            if (outType) *outType = p->frameType;
            if (data) std::memcpy(data, p->frame, std::min<size_t>(p->frameLength, size));
            return p->frameLength;
        }
        if (p->mode == kLinkReceiveOnce) return 0;
        // The attempt after the step that passes the time-out is still made.
        if (p->mode == kLinkReceivePolled && counted > p->timeoutMs) return 0;
    }
}

void LinkSetReceiveMode(uint16_t port, uint16_t mode, uint16_t timeoutMs) {
    ServicePort* p = OpenPort(port);
    if (!p) return;
    p->mode = mode <= kLinkReceivePolled ? mode : kLinkReceivePolled;
    p->timeoutMs = timeoutMs;
}

int LinkCheck(uint16_t port, int noAtSwitch) {
    ServicePort* p = OpenPort(port);
    if (!p) return 0;
    for (uint16_t attempt = 0; attempt < p->tries; ++attempt) {
        const uint8_t ping = LINK_PING;
        LinkSendFrame(port, kLinkTypeSystem, 1, &ping);
        uint8_t answer[kLinkMaxData] = {};
        const int n = LinkReceiveFrame(port, kLinkTypeSystem, LINK_PING, nullptr, answer, sizeof answer);
        if (n == 2 && answer[1] == kLinkPingAnswer) return kLinkPingAnswer;
        if (!noAtSwitch) {
            const uint16_t code = LinkRateCode(port);
            LinkSetRate(port, kLinkRateCode19200);
            LinkAtSwitch(port);
            LinkSetRate(port, code);
        }
    }
    return 0;
}

int LinkAtSwitch(uint16_t port) {
    if (!OpenPort(port)) return 0;
    const int sqw = AtCommand(port, "at^sqw", "e=1\r");
    if (sqw != 0) return sqw == 1 ? 1 : 0;
    const int svc = AtCommand(port, "at^svc", "b=1\r");
    if (svc != 0) return svc == 1 ? 1 : 0;
    return LinkCheck(port, 1) == kLinkPingAnswer ? 1 : 0;
}

int LinkSetRate(uint16_t port, uint16_t rateCode) {
    ServicePort* p = OpenPort(port);
    if (!p) return 0;
    const uint32_t rate = LinkRateValue(rateCode);
    if (LinkPortSetRate(port, rate) != 0) return 0;
    p->rate = rate;
    return 1;
}

uint16_t LinkRateCode(uint16_t port) {
    const uint32_t rate = port < kLinkPortCount ? L().ports[port].rate : 0;
    for (uint16_t code = 0; code < kRateCount; ++code)
        if (kRates[code] == rate) return code;
    return kLinkRateCode57600;
}

uint32_t LinkRateValue(uint16_t rateCode) { return rateCode < kRateCount ? kRates[rateCode] : 57600; }

int16_t LinkReadMemory(uint16_t port, uint32_t address, uint16_t count) {
    const uint8_t request[7] = {LINK_READ_MEMORY,
                                static_cast<uint8_t>(address),
                                static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address >> 16),
                                static_cast<uint8_t>(address >> 24),
                                static_cast<uint8_t>(count),
                                static_cast<uint8_t>(count >> 8)};
    return LinkSendFrame(port, kLinkTypeSystem, sizeof request, request);
}

void LinkSetExitHandler(LinkExitHandler handler) { L().exit = handler; }

void LinkBreakHandler(int) {
    vpc::Signal(SIGINT, SIG_IGN);
    for (uint16_t port = 0; port < kLinkPortCount; ++port)
        if (OpenPort(port)) ClosePortNow(port);
    if (L().exit) L().exit(kExitLinkBreak);
    vpc::Exit(kExitLinkBreak);
}

void LinkLibraryReset() {
    const bool anyOpen = OpenCount() > 0;
    for (uint16_t port = 0; port < kLinkPortCount; ++port)
        if (OpenPort(port)) ClosePortNow(port);
    if (anyOpen) vpc::Signal(SIGINT, L().previousBreak);
    L().previousBreak = SIG_DFL;
    L().exit = nullptr;
}
const StateResetEntry kStateReset(&LinkLibraryReset);
