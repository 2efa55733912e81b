// One booted virtual PC per test process, its COM ports cabled for the driver's tests:
// COM1 a loop-back plug, COM2 an in-process simwire device, COM3 a file sink, COM4 absent.
#pragma once

#include "fd_capture.h"
#include "simwire_peer.h"

#include "console/serialtrace.h"
#include "console/trace.h"
#include "progstate/progstate.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "vpc/vpc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace serialtest {

using Bytes = std::vector<uint8_t>;
using testsupport::SimwirePeer;

inline constexpr uint16_t kLoopPort = 0;   // COM1
inline constexpr uint16_t kDevicePort = 1; // COM2
inline constexpr uint16_t kFilePort = 2;   // COM3
inline constexpr uint16_t kAbsentPort = 3; // COM4

inline constexpr uint16_t kBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr uint16_t kPicMask = 0x21;

// The PIC mask as the main line sees it between interrupts: a handler masks its own IRQ
// while it runs (an interrupt left pending by a port's previous owner comes in at open).
inline uint8_t PicMask() {
    vpc::Disable();
    const uint8_t mask = vpc::In(kPicMask);
    vpc::Enable();
    return mask;
}

inline uint8_t Reg(uint16_t port, uint16_t offset) { return vpc::In(static_cast<uint16_t>(kBase[port] + offset)); }
inline void SetReg(uint16_t port, uint16_t offset, uint8_t v) { vpc::Out(static_cast<uint16_t>(kBase[port] + offset), v); }

class SerialEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        peer = std::make_unique<SimwirePeer>(simwire::Line{115200, 8, 'E', 1});
        std::string dir = (std::filesystem::temp_directory_path() / "serial-test-XXXXXX").string();
        dirPath = mkdtemp(dir.data());
        filePath = dirPath + "/trace-port";
        setenv("TAVO_COM1", "loop", 1);
        setenv("TAVO_COM2", peer->Address().c_str(), 1);
        setenv("TAVO_COM3", ("file:" + filePath).c_str(), 1);
        setenv("TAVO_COM4", "none", 1);
        static char name[] = "test_serial";
        static char* argv[] = {name, nullptr};
        vpc::Boot(1, argv);
        TimerCalibrate();
    }
    void TearDown() override {
        peer.reset();
        std::remove(filePath.c_str());
        rmdir(dirPath.c_str());
    }
    static inline std::unique_ptr<SimwirePeer> peer;
    static inline std::string dirPath, filePath;
};

// Waits (real time, bounded) until cond holds.
template <typename Cond>
bool WaitFor(Cond cond, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Until the port has nothing left to send and no received byte waits in its UART, and any
// handler that took the last one has finished (taking the CPU waits for it).
inline ::testing::AssertionResult Settle(uint16_t port) {
    constexpr uint8_t kDataReady = 0x01, kTransmitterEmpty = 0x40;
    int quiet = 0;
    uint8_t lsr = 0;
    const bool ok = WaitFor([&] {
        lsr = Reg(port, 5);
        quiet = ((lsr & (kDataReady | kTransmitterEmpty)) == kTransmitterEmpty) ? quiet + 1 : 0;
        return quiet >= 20;
    });
    vpc::Disable();
    const uint8_t pic = vpc::In(kPicMask), ier = Reg(port, 1), mcr = Reg(port, 4);
    vpc::Enable();
    if (ok) return ::testing::AssertionSuccess();
    char text[96];
    std::snprintf(text, sizeof text, "still busy: LSR %02X IER %02X MCR %02X PIC mask %02X", lsr, ier, mcr, pic);
    return ::testing::AssertionFailure() << text;
}

inline Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything the file sink on COM3 has received; the file keeps growing over a process.
inline size_t FileSize() { return FileBytes(SerialEnvironment::filePath).size(); }

using testsupport::FdCapture;

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgramState();
        TimerCalibrate();
    }
    void TearDown() override {
        for (uint16_t p = 0; p < 4; ++p)
            if (ComIsOpen(p)) ComClose(p);
    }
    SimwirePeer& Peer() { return *SerialEnvironment::peer; }
};

} // namespace serialtest
