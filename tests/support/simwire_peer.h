// An in-process device at the far end of a simwire cable, for tests: it listens on a unix
// socket, answers HELLO, and hands every character the PC sends to a callback.
#pragma once

#include "scratch.h"

#include "simwire/simwire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SimwirePeer {
public:
    using Clock = std::chrono::steady_clock;
    struct Received {
        uint8_t byte;
        Clock::time_point at;
        simwire::Reception reception;
    };

    // Listens at once on a fresh socket in a scratch directory; line = the device's settings.
    explicit SimwirePeer(simwire::Line line);
    ~SimwirePeer();
    SimwirePeer(const SimwirePeer&) = delete;
    SimwirePeer& operator=(const SimwirePeer&) = delete;

    std::string Address() const { return "unix:" + path_; }

    // Called on the peer's thread for every character that arrives (intact or not).
    using ByteHandler = std::function<void(SimwirePeer&, const Received&)>;
    void SetOnByte(ByteHandler handler);

    void Send(const std::vector<uint8_t>& bytes);
    void Send(uint8_t byte) { Send(std::vector<uint8_t>{byte}); }
    void SetLine(simwire::Line line);
    void SetPins(uint8_t pins);

    std::vector<Received> ReceivedSoFar();
    std::vector<uint8_t> BytesSoFar();
    bool WaitForBytes(size_t count, std::chrono::milliseconds timeout);
    uint8_t PcPins() const { return pcPins_.load(); }
    simwire::Line PcLine();
    bool Connected() const { return connected_.load(); }

private:
    void Run();
    void Handle(const simwire::Message& m);

    simwire::Line line_;
    ScratchDir dir_{"simwire-peer"}; // the socket's; removed with the peer
    std::string path_;
    int listenFd_ = -1;
    std::atomic<int> fd_{-1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<uint8_t> pcPins_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    simwire::Line pcLine_;
    std::vector<Received> received_;
    std::mutex sendMu_;
    std::mutex handlerMu_;
    ByteHandler onByte_;
    std::thread thread_;
};

} // namespace testsupport
