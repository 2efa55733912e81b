// The PC side of the block protocol on COM1 of the virtual PC, cabled by simwire to an
// in-process device whose answers each test scripts.
#pragma once

#include "fd_capture.h"
#include "frames.h"
#include "simwire_peer.h"

#include "console/messages.h"
#include "console/serialtrace.h"
#include "console/trace.h"
#include "pcboot/sendrec.h"
#include "progstate/progstate.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "vpc/vpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace linktest {

using testsupport::SimwirePeer;

inline constexpr uint16_t kPort = 0; // COM1

// The device: collects the frames the PC sends and answers each with what the test says.
class Phone {
public:
    // frameIndex counts whole frames received; the answer bytes go back at once.
    using Responder = std::function<Bytes(int frameIndex, const Bytes& frame)>;

    explicit Phone(SimwirePeer& peer) : peer_(peer) {
        peer_.SetOnByte([this](SimwirePeer& p, const SimwirePeer::Received& r) { OnByte(p, r.byte); });
    }
    ~Phone() { peer_.SetOnByte(nullptr); }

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

// One device and one booted machine per test process; each test opens COM1 afresh.
class LinkEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        peer = std::make_unique<SimwirePeer>(simwire::Line{115200, 8, 'E', 1});
        phone = std::make_unique<Phone>(*peer);
        // A death-test child (re-run of this program by its parent) files its trace port in the
        // parent's directory, which the parent removes; the child ends without tearing down.
        const char* outer = std::getenv("SENDREC_TEST_OUTER");
        const std::string parentTag = std::to_string(getppid()) + ":";
        if (outer && std::string(outer).rfind(parentTag, 0) == 0) {
            tracePath = std::string(outer).substr(parentTag.size()) + "/trace-port-" + std::to_string(getpid());
        } else {
            char dir[] = "/tmp/sendrec-test-XXXXXX";
            ownDir = mkdtemp(dir);
            tracePath = ownDir + "/trace-port";
            setenv("SENDREC_TEST_OUTER", (std::to_string(getpid()) + ":" + ownDir).c_str(), 1);
        }
        // Paced: a character takes its line time, so a NAK can overtake a frame as on a real line.
        setenv("TAVO_COM1", (peer->Address() + ",pace").c_str(), 1);
        setenv("TAVO_COM2", ("file:" + tracePath).c_str(), 1);
        setenv("TAVO_COM3", "none", 1);
        setenv("TAVO_COM4", "none", 1);
        static char name[] = "test_sendrec";
        static char* argv[] = {name, nullptr};
        vpc::Boot(1, argv);
        TimerCalibrate();
        MsgSetLanguage(1);
    }
    void TearDown() override {
        phone.reset(); // unhooks itself from the device first
        peer.reset();
        if (!ownDir.empty()) std::filesystem::remove_all(ownDir);
    }
    static std::unique_ptr<SimwirePeer> peer;
    static std::unique_ptr<Phone> phone;
    static std::string tracePath;
    std::string ownDir;
};

inline std::unique_ptr<SimwirePeer> LinkEnvironment::peer;
inline std::unique_ptr<Phone> LinkEnvironment::phone;
inline std::string LinkEnvironment::tracePath;

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProgramState();
        TimerCalibrate();
        ComOpen(kPort, 1, kFramingEven, 0); // 115200 8E1, as the update link runs
        ComSetRts(kPort, 1);
        // The cable plugs in at the first touch of the port; wait until the device has it.
        for (int i = 0; i < 400 && !Peer().Connected(); ++i) usleep(5000);
        ASSERT_TRUE(Peer().Connected());
        firstByte_ = LinkEnvironment::peer->ReceivedSoFar().size();
    }
    void TearDown() override {
        Phone().Respond(nullptr);
        Phone().OnRaw(nullptr);
        WaitForQuietLine();
        ComClose(kPort);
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
    linktest::Phone& Phone() { return *LinkEnvironment::phone; }
    SimwirePeer& Peer() { return *LinkEnvironment::peer; }
    // What the PC has sent since this test began.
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

    size_t firstByte_ = 0;
};

} // namespace linktest
