#include "simwire/simwire.h"

#include <cstdlib>
#include <cstring>

namespace simwire {

namespace {
void AppendMessage(std::vector<uint8_t>& out, uint8_t type, const uint8_t* payload, size_t n) {
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), payload, payload + n);
}
} // namespace

void AppendHello(std::vector<uint8_t>& out) {
    AppendMessage(out, kHello, reinterpret_cast<const uint8_t*>(kHelloText), sizeof kHelloText - 1);
}

void AppendLine(std::vector<uint8_t>& out, const Line& line) {
    const uint8_t p[7] = {
        static_cast<uint8_t>(line.baud), static_cast<uint8_t>(line.baud >> 8),
        static_cast<uint8_t>(line.baud >> 16), static_cast<uint8_t>(line.baud >> 24),
        line.dataBits, static_cast<uint8_t>(line.parity), line.stopBits};
    AppendMessage(out, kLine, p, sizeof p);
}

void AppendData(std::vector<uint8_t>& out, const uint8_t* data, size_t count) {
    while (count > 0) {
        const size_t n = count > 255 ? 255 : count;
        AppendMessage(out, kData, data, n);
        data += n;
        count -= n;
    }
}

void AppendPins(std::vector<uint8_t>& out, uint8_t pins) { AppendMessage(out, kPins, &pins, 1); }

void Decoder::Feed(const uint8_t* data, size_t count) {
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + count);
}

bool Decoder::Next(Message& message) {
    const size_t avail = buffer_.size() - start_;
    if (avail < 2) return false;
    const size_t n = buffer_[start_ + 1];
    if (avail < 2 + n) return false;
    message.type = buffer_[start_];
    message.payload.assign(buffer_.begin() + static_cast<long>(start_ + 2),
                           buffer_.begin() + static_cast<long>(start_ + 2 + n));
    start_ += 2 + n;
    if (start_ > 4096 && start_ * 2 > buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start_));
        start_ = 0;
    }
    return true;
}

bool IsHello(const Message& m) {
    return m.type == kHello && m.payload.size() == sizeof kHelloText - 1 &&
           std::memcmp(m.payload.data(), kHelloText, m.payload.size()) == 0;
}

bool ParseLine(const Message& m, Line& line) {
    if (m.type != kLine || m.payload.size() != 7) return false;
    const auto& p = m.payload;
    Line l;
    l.baud = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    l.dataBits = p[4];
    l.parity = static_cast<char>(p[5]);
    l.stopBits = p[6];
    if (l.baud == 0 || l.dataBits < 5 || l.dataBits > 8 || (l.stopBits != 1 && l.stopBits != 2) ||
        std::strchr("NEOMS", l.parity) == nullptr || l.parity == '\0')
        return false;
    line = l;
    return true;
}

bool ParsePins(const Message& m, uint8_t& pins) {
    if (m.type != kPins || m.payload.size() != 1) return false;
    pins = m.payload[0];
    return true;
}

Reception Receive(const Line& sender, const Line& receiver) {
    const double ratio = static_cast<double>(sender.baud) / static_cast<double>(receiver.baud);
    if (ratio < 0.97 || ratio > 1.03) return Reception::Garbled;
    if (sender.dataBits != receiver.dataBits || sender.parity != receiver.parity ||
        sender.stopBits != receiver.stopBits)
        return Reception::FramingError;
    return Reception::Intact;
}

unsigned CharBits(const Line& line) {
    return 1u + line.dataBits + (line.parity == 'N' ? 0u : 1u) + line.stopBits;
}

uint64_t CharNanos(const Line& line) {
    return static_cast<uint64_t>(CharBits(line)) * 1000000000ull / (line.baud ? line.baud : 1);
}

std::string Describe(const Line& line) {
    return std::to_string(line.baud) + " " + std::to_string(line.dataBits) + line.parity +
           std::to_string(line.stopBits);
}

Line LineOf(uint32_t baud, const std::string& framing) {
    Line l;
    l.baud = baud;
    l.dataBits = static_cast<uint8_t>(framing[0] - '0');
    l.parity = framing[1];
    l.stopBits = static_cast<uint8_t>(framing[2] - '0');
    return l;
}

} // namespace simwire
