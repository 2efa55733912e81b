// A scripted PC at the other end of the simulated cable, for driving the phone in tests.
#pragma once

#include "simwire/simwire.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace pcside {

struct Rx {
    uint8_t byte;
    simwire::Reception reception;
};

struct Block {
    bool ok = false; // complete and its check byte fits
    uint8_t mi = 0xFF;
    std::vector<uint8_t> data;
};

class Pc {
public:
    // Connects (retrying briefly) and says HELLO, announcing its line at once.
    explicit Pc(const std::string& address, const simwire::Line& line = simwire::Line{9600, 8, 'N', 1});
    ~Pc();
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    bool Connected() const { return fd_ >= 0; }
    void SetLine(uint32_t baud, const char* framing);
    void SetPins(bool dtr, bool rts);
    void Send(const std::vector<uint8_t>& bytes);
    void Send(uint8_t b) { Send(std::vector<uint8_t>{b}); }

    std::optional<Rx> Read(int timeoutMs);
    // Bytes that arrive within the time (stops early once count bytes are in).
    std::vector<uint8_t> ReadBytes(size_t count, int timeoutMs);
    void Drain(int ms); // drops what arrives within the time

    // Block protocol helpers.
    static std::vector<uint8_t> ControlFrame(uint8_t mi, const std::vector<uint8_t>& data);
    static std::vector<uint8_t> DataRecord(uint32_t address, const std::vector<uint8_t>& data);
    // Sends a frame and returns the one-byte answer (nullopt on time-out).
    std::optional<uint8_t> SendFrame(const std::vector<uint8_t>& frame, int timeoutMs = 2000);
    // Reads a phone block; on success sends ACK when ack is set.
    Block ReadBlock(int timeoutMs = 2000, bool ack = true);
    // Command with its answer block (ACKed); fails the block when the command was not ACKed.
    Block Exchange(uint8_t mi, const std::vector<uint8_t>& data, int timeoutMs = 2000);

    // Service-link frames.
    void SendLink(uint8_t type, const std::vector<uint8_t>& data);
    // Next frame of that type; nullopt when none comes in time.
    std::optional<std::vector<uint8_t>> ReadLink(uint8_t type, int timeoutMs = 1000);

    simwire::Line PhoneLine() const { return phoneLine_; }
    uint8_t PhonePins() const { return phonePins_; }
    void Close();

private:
    bool Poll(int timeoutMs);
    int fd_ = -1;
    simwire::Line own_{9600, 8, 'N', 1};
    simwire::Line phoneLine_{};
    uint8_t phonePins_ = 0;
    uint8_t pins_ = 0;
    simwire::Decoder decoder_;
    std::deque<Rx> queue_;
};

} // namespace pcside
