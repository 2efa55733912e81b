// One booted virtual PC per test process for the link port and service-link tests: COM1 a loop-back plug,
// COM2 an in-process simwire device at 57600 8N1, COM3 unplugged, COM4 absent.
#pragma once

#include "simwire_peer.h"

#include "multiport/linkport.h"
#include "multiport/serlib.h"
#include "progstate/progstate.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "vpc/vpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace linktest {

using Bytes = std::vector<uint8_t>;
using testsupport::SimwirePeer;

inline constexpr uint16_t kLoopPort = 0;   // COM1
inline constexpr uint16_t kDevicePort = 1; // COM2
inline constexpr uint16_t kBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

inline uint8_t Reg(uint16_t port, uint16_t offset) { return vpc::In(static_cast<uint16_t>(kBase[port] + offset)); }

inline uint8_t PicMask() {
    vpc::Disable();
    const uint8_t mask = vpc::In(0x21);
    vpc::Enable();
    return mask;
}

// The divisor latch as the UART holds it.
inline uint16_t Divisor(uint16_t port) {
    vpc::Disable();
    const uint16_t lcrPort = static_cast<uint16_t>(kBase[port] + 3);
    const uint8_t lcr = vpc::In(lcrPort);
    vpc::Out(lcrPort, static_cast<uint8_t>(lcr | 0x80));
    const uint16_t d = static_cast<uint16_t>(Reg(port, 0) | Reg(port, 1) << 8);
    vpc::Out(lcrPort, lcr);
    vpc::Enable();
    return d;
}

class LinkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        peer = std::make_unique<SimwirePeer>(simwire::Line{57600, 8, 'N', 1});
        setenv("TAVO_COM1", "loop", 1);
        setenv("TAVO_COM2", peer->Address().c_str(), 1);
        setenv("TAVO_COM3", "unplugged", 1);
        setenv("TAVO_COM4", "none", 1);
        static char name[] = "test_linkport";
        static char* argv[] = {name, nullptr};
        vpc::Boot(1, argv);
        TimerCalibrate();
        LinkTimerCalibrate();
    }
    void TearDown() override { peer.reset(); }
    static inline std::unique_ptr<SimwirePeer> peer;
};

template <typename Cond>
bool WaitFor(Cond cond, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgramState();
        TimerCalibrate();
        LinkTimerCalibrate();
        Peer().SetOnByte(nullptr);
        Peer().SetLine(simwire::Line{57600, 8, 'N', 1});
    }
    void TearDown() override {
        for (uint16_t p = 0; p < 4; ++p)
            if (ComIsOpen(p)) ComClose(p);
        ResetProgramState(); // nothing left open for the next test or the end
    }
    SimwirePeer& Peer() { return *LinkEnvironment::peer; }
    // Opens the device port at 57600 and waits for the cable to be connected.
    void OpenDevice(uint16_t rxSize = 1024) {
        ASSERT_EQ(LinkPortOpen(kDevicePort, 57600, rxSize, rx_.data()), 0);
        ASSERT_TRUE(WaitFor([&] { return Peer().Connected(); }));
    }
    bool WaitRx(uint16_t port, int32_t count) {
        return WaitFor([&] { return LinkPortRxCount(port) >= count; });
    }

    std::vector<uint8_t> rx_ = std::vector<uint8_t>(65536);
};

} // namespace linktest
