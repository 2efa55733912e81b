// The phone simulator in-process, driven by a scripted PC over a real simwire socket: the
// fixture that starts and stops it, and the PC's moves that several parts of the phone share.
#pragma once

#include "helpers.h"
#include "pc_side.h"
#include "scratch.h"

#include "phonesim/options.h"
#include "phonesim/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace phonesimtest {

using pcside::Block;
using pcside::Pc;
using Bytes = std::vector<uint8_t>;
using KeyValues = std::vector<std::pair<std::string, std::string>>;

// A phone-side blob as the program carries it: tag, NUL, filler.
inline Bytes Blob(const std::string& tag, size_t length) {
    Bytes b(tag.begin(), tag.end());
    b.push_back(0);
    for (size_t i = 0; b.size() < length; ++i) b.push_back(static_cast<uint8_t>(tag[i % tag.size()] + i));
    b.resize(length);
    return b;
}

inline Bytes BootBlock(const Bytes& data) {
    Bytes f;
    f.reserve(data.size() + 2);
    f.push_back(static_cast<uint8_t>(data.size()));
    uint8_t x = 0;
    for (uint8_t c : data) {
        f.push_back(c);
        x ^= c;
    }
    f.push_back(x);
    return f;
}

class PhoneSimTest : public ::testing::Test {
protected:
    void TearDown() override { StopPhone(); }

    // With clocked set, the phone's own times run on clock_, which moves only by Advance.
    // pcLine: the PC's line from its greeting on (a loader talks right after it).
    void StartPhone(const KeyValues& options, bool clocked = false,
                    const simwire::Line& pcLine = simwire::Line{9600, 8, 'N', 1}) {
        StopPhone();
        phonesim::Options o;
        o.listen = "unix:" + dir_ + "/phone.sock";
        o.flashDump = dir_ + "/flash.txt";
        o.events = dir_ + "/events.jsonl";
        o.ackTimeoutMs = 1000;
        std::string error;
        for (const auto& [k, v] : options) ASSERT_TRUE(phonesim::ApplyOption(o, k, v, error)) << error;
        server_ = std::make_unique<phonesim::Server>(o, clocked ? static_cast<const phonesim::Clock&>(clock_)
                                                                : phonesim::RealClock());
        ASSERT_TRUE(server_->Listen(error)) << error;
        thread_ = std::thread([this] { server_->Run(); });
        pc_ = std::make_unique<Pc>(o.listen, pcLine);
        ASSERT_TRUE(pc_->Connected());
    }

    void StopPhone() {
        if (server_ && HasFailure()) {
            for (const std::string& line : server_->Log().Lines()) std::printf("  event: %s\n", line.c_str());
        }
        pc_.reset();
        if (server_) server_->Stop();
        if (thread_.joinable()) thread_.join();
        server_.reset();
    }

    // Lines of the event log that contain every one of the texts.
    size_t Logged(std::initializer_list<std::string> texts) {
        size_t n = 0;
        for (const std::string& line : server_->Log().Lines()) {
            bool all = true;
            for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
            n += all;
        }
        return n;
    }

    // Waits (real time, generously) until the phone has logged a line with all the texts.
    bool WaitLogged(std::initializer_list<std::string> texts, size_t count = 1) {
        for (int i = 0; i < 500; ++i) {
            if (Logged(texts) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string DumpText() { return testsupport::ReadFile(dir_ + "/flash.txt"); }

    // Reads the dump back into address -> byte.
    std::map<uint32_t, uint8_t> DumpBytes() {
        std::map<uint32_t, uint8_t> out;
        std::istringstream in(DumpText());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::string address;
            l >> address;
            uint32_t a = static_cast<uint32_t>(std::stoul(address.substr(0, address.size() - 1), nullptr, 16));
            std::string byte;
            while (l >> byte) out[a++] = static_cast<uint8_t>(std::stoul(byte, nullptr, 16));
        }
        return out;
    }

    Pc& pc() { return *pc_; }

    testsupport::ScratchDir scratch_{"phonesim-test"};
    std::string dir_ = scratch_.Path();
    phonesim::ManualClock clock_;
    std::unique_ptr<phonesim::Server> server_;
    std::thread thread_;
    std::unique_ptr<Pc> pc_;
};

inline const KeyValues kTsw = {{"start", "tsw"}, {"rate", "115200"}, {"framing", "8E1"}};

inline KeyValues With(KeyValues base, const KeyValues& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

inline int ByteOf(Pc& pc, int ms) {
    const auto rx = pc.Read(ms);
    return rx ? rx->byte : -1;
}

// Wakes a Tarn boot ROM with an ignition pulse and a 0x00; true when it prompts.
inline bool WakeTarn(Pc& pc, uint32_t baud) {
    pc.SetLine(baud, "8E1");
    pc.SetPins(true, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pc.SetPins(false, true);
    pc.Send(0x00);
    const auto a = pc.Read(1000);
    return a && a->byte == 0xA5;
}

// The Tarn switch-on as the PC makes it: 19200 baud 8E1, ignition on, 0x00 until the prompt,
// the 66-byte program, then the hold time and 0xB6.
inline bool SwitchOnTarnWay(Pc& pc) {
    if (!WakeTarn(pc, 19200)) return false;
    pc.Send(BootBlock(Blob("SWON TARN", 66)));
    const Bytes report = pc.ReadBytes(3, 1000);
    pc.SetLine(57600, "8N1");
    return report == Bytes{0x64, 0x00, 0xB6};
}

} // namespace phonesimtest
