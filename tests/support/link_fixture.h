// The PC's serial side against in-process devices: one booted virtual PC per test process,
// its COM ports cabled as the suite says (LinkMachine), one of them to a simwire device whose
// answers the tests script (a SimwirePeer), one perhaps to a file sink. For the UART driver, the
// serial trace, the multi-port core and its link ports, the service link, and the block
// protocol (BlockLinkTest: COM1 opened as the update link runs, a scripted phone behind it).
#pragma once

#include "helpers.h"
#include "scratch.h"
#include "simwire_peer.h"

#include "pcports/pcports.h"
#include "progstate/progstate.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "vpc/vpc.h"
#if __has_include("multiport/linkport.h")
#include "multiport/linkport.h"
#include "multiport/serlib.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace linktest {

using Bytes = std::vector<uint8_t>;
using testsupport::SimwirePeer;
using testsupport::WaitFor;

// What each COM port has: "device" the in-process device (",pace" after it: each character
// takes its line time, so that an answer can overtake a frame as on a real line), "file" a
// file sink, or any other cable as TAVO_COMn takes it ("loop", "unplugged", "none").
struct Cabling {
    const char* com[kComPortCount];
    simwire::Line device; // the device's line settings
};
// The link ports and the service link: a loop-back plug, the device at 57600 8N1, a port with
// nothing plugged in, none.
inline const Cabling kLinkPorts{{"loop", "device", "unplugged", "none"}, {57600, 8, 'N', 1}};
// The UART driver and the serial trace: a loop-back plug, the device at 115200 8E1, the trace
// port's file sink, none.
inline const Cabling kUartPorts{{"loop", "device", "file", "none"}, {115200, 8, 'E', 1}};
// The block protocol: the phone on COM1 at 115200 8E1, paced; the trace port's file sink on COM2.
inline const Cabling kBlockLink{{"device,pace", "file", "none", "none"}, {115200, 8, 'E', 1}};

inline constexpr uint16_t kLoopPort = 0, kDevicePort = 1, kFilePort = 2, kAbsentPort = 3; // link and UART ports
inline constexpr uint16_t kPort = 0; // the block protocol's

class LinkMachine : public ::testing::Environment {
public:
    // booted: what the suite sets up once the machine runs (the message language, say).
    explicit LinkMachine(const Cabling& cabling, std::function<void()> booted = {}) : booted_(std::move(booted)) {
        cabling_ = &cabling;
    }
    void SetUp() override {
        peer = std::make_unique<SimwirePeer>(Cables().device);
        // A death test's child (a re-run of this program) files its sink inside the parent's
        // directory, which the parent removes; the child ends without tearing down.
        dir_ = std::make_unique<testsupport::ScratchDir>("link-machine");
        filePath = dir_->File("trace-port");
        for (int i = 0; i < kComPortCount; ++i) {
            std::string cable = Cables().com[i];
            if (cable.rfind("device", 0) == 0) cable = peer->Address() + cable.substr(6);
            else if (cable == "file") cable = "file:" + filePath;
            setenv(("TAVO_COM" + std::to_string(i + 1)).c_str(), cable.c_str(), 1);
        }
        static char name[] = "test_link";
        static char* argv[] = {name, nullptr};
        vpc::Boot(1, argv);
        TimerCalibrate();
        if (booted_) booted_();
    }
    void TearDown() override {
        peer.reset();
        dir_.reset();
    }
    static const Cabling& Cables() { return *cabling_; }

    static inline std::unique_ptr<SimwirePeer> peer;
    static inline std::string filePath; // the file sink's

private:
    static inline const Cabling* cabling_ = nullptr;
    std::function<void()> booted_;
    std::unique_ptr<testsupport::ScratchDir> dir_;
};

// A port's register, as the program reads it.
inline uint8_t Reg(uint16_t port, uint16_t offset) {
    return vpc::In(static_cast<uint16_t>(kComPorts[port].base + offset));
}
inline void SetReg(uint16_t port, uint16_t offset, uint8_t v) {
    vpc::Out(static_cast<uint16_t>(kComPorts[port].base + offset), v);
}

// The PIC mask as the main line sees it between interrupts: a handler masks its own IRQ
// while it runs (an interrupt left pending by a port's previous owner comes in at open).
inline uint8_t PicMask() {
    vpc::Disable();
    const uint8_t mask = vpc::In(PIC_MASTER_IMR);
    vpc::Enable();
    return mask;
}

// The divisor latch as the UART holds it.
inline uint16_t Divisor(uint16_t port) {
    vpc::Disable();
    const uint8_t lcr = Reg(port, UART_LCR);
    SetReg(port, UART_LCR, static_cast<uint8_t>(lcr | UART_LCR_DLAB));
    const uint16_t d = static_cast<uint16_t>(Reg(port, UART_DLL) | Reg(port, UART_DLM) << 8);
    SetReg(port, UART_LCR, lcr);
    vpc::Enable();
    return d;
}

// Until the port has nothing left to send and no received byte waits in its UART, and any
// handler that took the last one has finished (taking the CPU waits for it).
inline ::testing::AssertionResult Settle(uint16_t port) {
    int quiet = 0;
    uint8_t lsr = 0;
    const bool ok = WaitFor([&] {
        lsr = Reg(port, UART_LSR);
        quiet = ((lsr & (UART_LSR_DR | UART_LSR_TEMT)) == UART_LSR_TEMT) ? quiet + 1 : 0;
        return quiet >= 20;
    });
    vpc::Disable();
    const uint8_t pic = vpc::In(PIC_MASTER_IMR), ier = Reg(port, UART_IER), mcr = Reg(port, UART_MCR);
    vpc::Enable();
    if (ok) return ::testing::AssertionSuccess();
    char text[96];
    std::snprintf(text, sizeof text, "still busy: LSR %02X IER %02X MCR %02X PIC mask %02X", lsr, ier, mcr, pic);
    return ::testing::AssertionFailure() << text;
}

// Everything the file sink has received; the file keeps growing over a process.
inline Bytes FileBytes() { return testsupport::ReadBytes(LinkMachine::filePath); }
inline size_t FileSize() { return FileBytes().size(); }

// Each test begins with the program at its start and the device as the cabling has it, and
// leaves no port open.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgramState();
        TimerCalibrate();
        LinkTimerCalibrate();
        Peer().SetOnByte(nullptr);
        Peer().SetLine(LinkMachine::Cables().device);
        ASSERT_TRUE(DeviceCaughtUp());
        firstByte_ = Peer().ReceivedSoFar().size();
    }
    void TearDown() override {
        for (uint16_t p = 0; p < kComPortCount; ++p)
            if (ComIsOpen(p)) ComClose(p);
        ResetProgramState(); // the link ports and the service link closed too
    }
    SimwirePeer& Peer() { return *LinkMachine::peer; }

    // Everything the PC sent the device before now has reached it, so that counting what a test
    // sends can start here: an earlier test's last character may still be on its way (the
    // device's thread reads when it gets to run). A change of DTR goes down the cable behind
    // the characters written before it; once the device shows it, they are in. The port's
    // registers are left as they were.
    ::testing::AssertionResult DeviceCaughtUp() {
        int port = -1;
        for (int i = 0; i < kComPortCount; ++i)
            if (std::string(LinkMachine::Cables().com[i]).rfind("device", 0) == 0) port = i;
        if (port < 0) return ::testing::AssertionSuccess();
        const uint16_t p = static_cast<uint16_t>(port);
        if (!WaitFor([&] { return (Reg(p, UART_LSR) & UART_LSR_TEMT) != 0; }))
            return ::testing::AssertionFailure() << "the device port's transmitter does not empty";
        const uint8_t mcr = Reg(p, UART_MCR);
        const bool dtr = (mcr & UART_MCR_DTR) != 0;
        auto shows = [&](bool on) {
            return WaitFor([&] { return ((Peer().PcPins() & simwire::kPinDtr) != 0) == on; });
        };
        SetReg(p, UART_MCR, static_cast<uint8_t>((mcr & ~UART_MCR_LOOP) ^ UART_MCR_DTR));
        const bool toggled = shows(!dtr);
        SetReg(p, UART_MCR, mcr);
        if (!toggled || !shows(dtr && !(mcr & UART_MCR_LOOP)))
            return ::testing::AssertionFailure() << "the device does not see DTR change";
        return ::testing::AssertionSuccess();
    }

    // What the PC has sent to the device since this test began.
    std::vector<SimwirePeer::Received> Sent() {
        auto all = Peer().ReceivedSoFar();
        return {all.begin() + static_cast<long>(firstByte_), all.end()};
    }
    Bytes SentBytes() {
        Bytes b;
        for (const auto& r : Sent()) b.push_back(r.byte);
        return b;
    }
    bool WaitSent(size_t n) { return Peer().WaitForBytes(firstByte_ + n, std::chrono::seconds(5)); }

#if __has_include("multiport/linkport.h")
    // Opens the device port as a link port at 57600 and waits for the cable to be connected.
    void OpenDevice(uint16_t rxSize = 1024) {
        ASSERT_EQ(LinkPortOpen(kDevicePort, 57600, rxSize, rx_.data()), 0);
        ASSERT_TRUE(WaitFor([&] { return Peer().Connected(); }));
    }
    bool WaitRx(uint16_t port, int32_t count) {
        return WaitFor([&] { return LinkPortRxCount(port) >= count; });
    }
    std::vector<uint8_t> rx_ = std::vector<uint8_t>(65536);
#endif

    size_t firstByte_ = 0;
};

// The phone of the block protocol's tests: collects the frames the PC sends and answers each
// with what the test says.
class ScriptedPhone {
public:
    // frameIndex counts whole frames received; the answer bytes go back at once.
    using Responder = std::function<Bytes(int frameIndex, const Bytes& frame)>;

    explicit ScriptedPhone(SimwirePeer& peer) : peer_(peer) {
        peer_.SetOnByte([this](SimwirePeer& p, const SimwirePeer::Received& r) { OnByte(p, r.byte); });
    }
    ~ScriptedPhone() { peer_.SetOnByte(nullptr); }
    ScriptedPhone(const ScriptedPhone&) = delete;
    ScriptedPhone& operator=(const ScriptedPhone&) = delete;

    void Respond(Responder r) {
        std::lock_guard<std::mutex> lock(mu_);
        responder_ = std::move(r);
        frame_.clear();
        frames_ = 0;
    }
    // Instead of frames: every byte as it comes (for cut frames and lone bytes).
    void OnRaw(std::function<void(uint8_t)> raw) {
        std::lock_guard<std::mutex> lock(mu_);
        raw_ = std::move(raw);
    }
    int Frames() {
        std::lock_guard<std::mutex> lock(mu_);
        return frames_;
    }

private:
    void OnByte(SimwirePeer& p, uint8_t byte) {
        Bytes answer;
        std::function<void(uint8_t)> raw;
        {
            std::lock_guard<std::mutex> lock(mu_);
            raw = raw_;
        }
        if (raw) {
            raw(byte);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!responder_) return;
            frame_.push_back(byte);
            if (frame_.size() < 4 || frame_.size() < static_cast<size_t>(frame_[3]) + 5u) return;
            answer = responder_(frames_++, frame_);
            frame_.clear();
        }
        if (!answer.empty()) p.Send(answer);
    }

    SimwirePeer& peer_;
    std::mutex mu_;
    Responder responder_;
    std::function<void(uint8_t)> raw_;
    Bytes frame_;
    int frames_ = 0;
};

// The PC side of the block protocol on COM1 (kBlockLink), opened as the update link runs:
// 115200 8E1, RTS on, the cable plugged in; the phone scripted per test.
class BlockLinkTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        phone_ = std::make_unique<ScriptedPhone>(Peer());
        ComOpen(kPort, 1, kFramingEven, 0);
        ComSetRts(kPort, 1);
        // The cable plugs in at the first touch of the port; wait until the device has it.
        ASSERT_TRUE(WaitFor([&] { return Peer().Connected(); }, 2000));
        firstByte_ = Peer().ReceivedSoFar().size();
    }
    void TearDown() override {
        Phone().Respond(nullptr);
        Phone().OnRaw(nullptr);
        WaitForQuietLine();
        phone_.reset();
        LinkTest::TearDown();
    }
    // The paced line still carries what a test set going (the rest of a frame, a NAK, an
    // answer): the next test begins only when nothing has crossed either way for a while.
    void WaitForQuietLine() {
        using namespace std::chrono;
        constexpr auto kQuiet = milliseconds(30);
        const auto deadline = steady_clock::now() + seconds(3);
        size_t seen = Peer().ReceivedSoFar().size();
        auto quietSince = steady_clock::now();
        while (steady_clock::now() < deadline) {
            bool moved = false;
            const size_t now = Peer().ReceivedSoFar().size();
            if (now != seen) {
                seen = now;
                moved = true;
            }
            while (ComGetByte(kPort) >= 0) moved = true;
            if (moved)
                quietSince = steady_clock::now();
            else if (steady_clock::now() - quietSince >= kQuiet)
                return;
            usleep(1000);
        }
        ADD_FAILURE() << "the line did not fall quiet";
    }
    ScriptedPhone& Phone() { return *phone_; }

    std::unique_ptr<ScriptedPhone> phone_;
};

} // namespace linktest
