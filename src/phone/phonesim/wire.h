// The phone's end of the simulated cable: its own line settings and output pins, and the
// characters of the PC as the phone's UART would see them.
#pragma once

#include "phonesim/clock.h"
#include "phonesim/eventlog.h"
#include "phonesim/noise.h"
#include "simwire/simwire.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace phonesim {

class Wire {
public:
    struct Char {
        uint8_t byte = 0;  // as the phone's UART delivers it
        uint8_t sent = 0;  // as the PC sent it: a boot ROM times the wake-up byte whatever its rate
        simwire::Reception reception = simwire::Reception::Intact;
        uint32_t senderBaud = 0;
        uint64_t seq = 0;  // order of arrival among all messages of the PC
        // The noise damaged it, put it in, or lost the character before it: known to the bench,
        // not to the phone, and used only to log a damaged frame that passed its check.
        bool noisy = false;
    };
    enum class Got { Char, Timeout, Closed };

    // line: the phone's settings from the first moment (announced after HELLO). Waits end early,
    // as if the PC had hung up, once stop is set.
    Wire(int fd, EventLog& log, const Clock& clock, const std::atomic<bool>& stop, bool pace, bool traceCable,
         const simwire::Line& line);

    // A noisy line between the phone and the PC (nullptr: a clean one); it outlives the cable.
    void SetNoise(NoisyLine* noise) { noise_ = noise; }

    // HELLO both ways; false when the PC does not greet properly.
    bool Handshake();
    bool Closed() const { return closed_ || stop_; }

    // The phone's own line; a LINE message goes out when it changes (and before the first DATA).
    void SetLine(const simwire::Line& line);
    void Announce(); // sends LINE with the current settings
    const simwire::Line& Own() const { return own_; }
    const simwire::Line& Pc() const { return pc_; }

    void Send(const std::vector<uint8_t>& bytes);
    void Send(uint8_t byte) { Send(std::vector<uint8_t>{byte}); }

    // Next character from the PC, whatever its reception; waits at most timeoutMs.
    Got Read(Char& c, int timeoutMs);
    // Next character that arrived intact or with a framing/parity error; characters sent at a
    // wrong rate are logged and dropped.
    Got ReadUsable(Char& c, int timeoutMs);
    // Only characters that arrived intact: the normal-mode software drops parity errors too.
    Got ReadIntact(Char& c, int timeoutMs);
    void Unread(const Char& c) { queue_.push_front(c); }
    // Characters taken in from the socket and not yet read.
    bool Waiting() const { return !queue_.empty(); }
    // Takes in whatever the socket holds now, without waiting.
    void Pump() { Poll(0); }

    uint8_t PcPins() const { return pcPins_; }
    bool Dtr() const { return pcPins_ & simwire::kPinDtr; }
    // Moment of the last DTR fall (epoch when never).
    Clock::TimePoint DtrFell() const { return dtrFell_; }
    uint64_t DtrRises() const { return dtrRises_; }
    // Order numbers: of the last DTR rise, and of the last character handed out.
    uint64_t DtrRoseSeq() const { return dtrRoseSeq_; }
    uint64_t LastReadSeq() const { return lastReadSeq_; }

    void Sleep(int ms); // waits while still taking in what arrives
    void SleepUntil(Clock::TimePoint until);

private:
    bool Poll(int timeoutMs); // reads and decodes one batch; false on close
    void Handle(const simwire::Message& m);
    void WriteRaw(const std::vector<uint8_t>& bytes);
    void UpdateOwnPins();
    // What the far end receives of bytes sent at line: the noise, each damage logged.
    // damaged (when given) gets one flag per character of the result.
    std::vector<uint8_t> Noisy(LineNoise& noise, const char* to, const simwire::Line& line, const uint8_t* bytes,
                               size_t count, std::vector<bool>* damaged = nullptr);

    int fd_;
    EventLog& log_;
    const Clock& clock_;
    const std::atomic<bool>& stop_;
    bool pace_, traceCable_;
    bool closed_ = false;
    bool lineSent_ = false;
    bool helloSeen_ = false;
    simwire::Line own_{57600, 8, 'N', 1};
    simwire::Line pc_{9600, 8, 'N', 1};
    uint8_t pcPins_ = 0;
    uint8_t ownPins_ = 0xFF;
    NoisyLine* noise_ = nullptr;
    bool lossPending_ = false; // the noise lost a character of the PC's; the next one carries it
    simwire::Decoder decoder_;
    std::deque<Char> queue_;
    Clock::TimePoint dtrFell_{};
    uint64_t dtrRises_ = 0;
    uint64_t seq_ = 0, dtrRoseSeq_ = 0, lastReadSeq_ = 0;
    std::chrono::steady_clock::time_point paceUntil_{}; // real: the line time
};

std::string Framing(const simwire::Line& line); // "8E1"

} // namespace phonesim
