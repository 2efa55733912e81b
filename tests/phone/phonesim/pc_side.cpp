/*
 * Plays the PC's end of the cable for the tests, over a socket that carries line settings, pin
 * states and data as separate messages. Poll is the one place that reads the socket: it decodes
 * messages, keeps the phone's line and pins, and queues each data byte with how it was received.
 * The read methods all draw on that queue, so bytes left by one call are met by the next. Block
 * and link framing is built on top, and callers see failure as an empty or short result.
 */
#include "pc_side.h"

#include "simwire/socket.h"

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace pcside {

using Clock = std::chrono::steady_clock;

Pc::Pc(const std::string& address, const simwire::Line& line) : own_(line) {
    std::string error;
    // The phone may not be listening yet, so connecting is tried for about two seconds (100 times
    // 20 ms). After that fd_ stays negative and reads return empty.
    for (int i = 0; i < 100 && fd_ < 0; ++i) {
        fd_ = simwire::Connect(address, error);
        if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd_ < 0) return;
    std::vector<uint8_t> out;
    simwire::AppendHello(out);
    simwire::AppendLine(out, own_);
    simwire::AppendPins(out, 0);
    simwire::WriteAll(fd_, out.data(), out.size());
}

Pc::~Pc() { Close(); }

void Pc::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Pc::SetLine(uint32_t baud, const char* framing) {
    // Takes in data already waiting, so that it is judged by the line it arrived under and not by
    // the new one.
    Poll(0);
    own_ = simwire::LineOf(baud, framing);
    std::vector<uint8_t> out;
    simwire::AppendLine(out, own_);
    simwire::WriteAll(fd_, out.data(), out.size());
}

void Pc::SetPins(bool dtr, bool rts) {
    pins_ = static_cast<uint8_t>((dtr ? simwire::kPinDtr : 0) | (rts ? simwire::kPinRts : 0));
    std::vector<uint8_t> out;
    simwire::AppendPins(out, pins_);
    simwire::WriteAll(fd_, out.data(), out.size());
}

void Pc::Send(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    simwire::AppendData(out, bytes.data(), bytes.size());
    simwire::WriteAll(fd_, out.data(), out.size());
}

// False means that the socket is closed or at its end; a timeout with nothing to read is still
// true.
bool Pc::Poll(int timeoutMs) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return true;
    uint8_t buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    decoder_.Feed(buf, static_cast<size_t>(n));
    simwire::Message m;
    // One read may hold several messages or part of one, so the decoder keeps the remainder for
    // the next call.
    while (decoder_.Next(m)) {
        if (m.type == simwire::kLine) {
            simwire::ParseLine(m, phoneLine_);
        } else if (m.type == simwire::kPins) {
            simwire::ParsePins(m, phonePins_);
        } else if (m.type == simwire::kData) {
            const simwire::Reception r = simwire::Receive(phoneLine_, own_);
            // A garbled byte is queued as 0 to keep the count of characters, with its reception
            // beside it.
            for (uint8_t b : m.payload) queue_.push_back({r == simwire::Reception::Garbled ? uint8_t{0} : b, r});
        }
    }
    return true;
}

std::optional<Rx> Pc::Read(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (queue_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A poll may bring only line or pin messages, so the loop goes on until a byte is queued
        // or the time is up. A timeout of 0 returns just what is queued already.
        if (left <= 0 || !Poll(static_cast<int>(std::min<long long>(left, 50)))) break;
    }
    if (queue_.empty()) return std::nullopt;
    const Rx rx = queue_.front();
    queue_.pop_front();
    return rx;
}

std::vector<uint8_t> Pc::ReadBytes(size_t count, int timeoutMs) {
    // One deadline covers the whole count; when it passes, the bytes so far are returned.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> out;
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        const auto rx = Read(static_cast<int>(left));
        if (!rx) break;
        out.push_back(rx->byte);
    }
    return out;
}

void Pc::Drain(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) Read(10);
}

namespace {

// Head, data and (with check) the XOR of all bytes before it.
std::vector<uint8_t> Framed(std::initializer_list<uint8_t> head, const std::vector<uint8_t>& data, bool check) {
    std::vector<uint8_t> f(head.size() + data.size() + (check ? 1 : 0));
    std::copy(head.begin(), head.end(), f.begin());
    std::copy(data.begin(), data.end(), f.begin() + static_cast<long>(head.size()));
    if (check) {
        uint8_t x = 0;
        // Stops before the last byte, which is the slot for the check itself.
        for (size_t i = 0; i + 1 < f.size(); ++i) x ^= f[i];
        f.back() = x;
    }
    return f;
}

} // namespace

std::vector<uint8_t> Pc::ControlFrame(uint8_t mi, const std::vector<uint8_t>& data) {
    // N counts the MI and the data, so data can hold at most 254 bytes. Command 0x21 without data
    // becomes FF FF FF 01 21 DF.
    return Framed({0xFF, 0xFF, 0xFF, static_cast<uint8_t>(data.size() + 1), mi}, data, true);
}

std::vector<uint8_t> Pc::DataRecord(uint32_t address, const std::vector<uint8_t>& data) {
    // The address goes high byte first in 24 bits, and the length counts data alone. Eight bytes
    // of 1 at 0x1000 give 00 10 00 08, the data and the check 0x18.
    return Framed({static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                   static_cast<uint8_t>(data.size())},
                  data, true);
}

std::optional<uint8_t> Pc::SendFrame(const std::vector<uint8_t>& frame, int timeoutMs) {
    Send(frame);
    const auto rx = Read(timeoutMs);
    if (!rx) return std::nullopt;
    return rx->byte;
}

Block Pc::ReadBlock(int timeoutMs, bool ack) {
    Block b;
    std::vector<uint8_t> raw;
    auto next = [&](int ms) {
        const auto rx = Read(ms);
        if (!rx) return false;
        raw.push_back(rx->byte);
        return true;
    };
    if (!next(timeoutMs) || raw[0] != 0xFF) return b;
    if (!next(500) || !next(500) || !next(500)) return b;
    const unsigned n = raw[3];
    // Runs N + 1 times: the MI and data, then the check byte.
    for (unsigned i = 0; i <= n; ++i) {
        if (!next(500)) return b;
    }
    uint8_t x = 0;
    // The check is included, so an intact block comes to 0.
    for (uint8_t c : raw) x ^= c;
    b.mi = raw[4];
    b.data.assign(raw.begin() + 5, raw.end() - 1);
    b.ok = raw[1] == 0xFF && raw[2] == 0xFF && x == 0;
    // A bad block gets no reply at all, leaving the NAK to the caller. Its mi and data are filled
    // in even so, so ok must be looked at first.
    if (b.ok && ack) Send(0x06);
    return b;
}

Block Pc::Exchange(uint8_t mi, const std::vector<uint8_t>& data, int timeoutMs) {
    const auto a = SendFrame(ControlFrame(mi, data), timeoutMs);
    // Another first byte ends the exchange, and what follows it stays queued.
    if (!a || *a != 0x06) return Block{};
    return ReadBlock(timeoutMs);
}

void Pc::SendLink(uint8_t type, const std::vector<uint8_t>& data) {
    // The third byte guards only type and length, as 05 02 07 would for two data bytes; the data
    // has no check.
    Send(Framed({type, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(type ^ data.size())}, data, false));
}

std::optional<std::vector<uint8_t>> Pc::ReadLink(uint8_t type, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        const auto t = Read(static_cast<int>(left));
        if (!t) return std::nullopt;
        const auto n = Read(300);
        const auto c = Read(300);
        // A header that doesn't add up is dropped, and the search starts again at the next byte.
        if (!n || !c || (t->byte ^ n->byte) != c->byte) continue;
        std::vector<uint8_t> data = ReadBytes(n->byte, 500);
        if (data.size() != n->byte) return std::nullopt;
        // Whole frames of other types are read and discarded until the wanted one comes or the
        // time runs out.
        if (t->byte == type) return data;
    }
}

} // namespace pcside
