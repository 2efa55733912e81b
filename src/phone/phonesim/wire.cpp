#include "phonesim/wire.h"

#include "simwire/socket.h"

#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace phonesim {

namespace {

const char* ReceptionName(simwire::Reception r) {
    switch (r) {
    case simwire::Reception::Intact: return "intact";
    case simwire::Reception::FramingError: return "framing";
    case simwire::Reception::Garbled: return "garbled";
    }
    return "?";
}

} // namespace

std::string Framing(const simwire::Line& line) {
    std::string s;
    s += static_cast<char>('0' + line.dataBits);
    s += line.parity;
    s += static_cast<char>('0' + line.stopBits);
    return s;
}

Wire::Wire(int fd, EventLog& log, const Clock& clock, const std::atomic<bool>& stop, bool pace, bool traceCable,
           const simwire::Line& line)
    : fd_(fd), log_(log), clock_(clock), stop_(stop), pace_(pace), traceCable_(traceCable), own_(line) {}

bool Wire::Handshake() {
    std::vector<uint8_t> out;
    simwire::AppendHello(out);
    WriteRaw(out);
    // Real time: a PC that does not greet is not part of any scenario.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!helloSeen_ && !Closed() && std::chrono::steady_clock::now() < deadline) Poll(100);
    if (!helloSeen_) return false;
    UpdateOwnPins();
    return !closed_;
}

void Wire::WriteRaw(const std::vector<uint8_t>& bytes) {
    if (closed_ || bytes.empty()) return;
    if (!simwire::WriteAll(fd_, bytes.data(), bytes.size())) closed_ = true;
}

void Wire::UpdateOwnPins() {
    // A trace cable loops RTS back to CTS; the boot box keeps CTS low.
    uint8_t pins = 0;
    if (traceCable_ && (pcPins_ & simwire::kPinRts)) pins |= simwire::kPinCts;
    if (pins == ownPins_) return;
    ownPins_ = pins;
    std::vector<uint8_t> out;
    simwire::AppendPins(out, pins);
    WriteRaw(out);
}

void Wire::SetLine(const simwire::Line& line) {
    // No look at the socket here: the phone changes its settings right after its own last
    // character, before the PC can have answered that character (Send took in what came before).
    if (lineSent_ && line == own_) return;
    own_ = line;
    lineSent_ = true;
    std::vector<uint8_t> out;
    simwire::AppendLine(out, line);
    WriteRaw(out);
    log_.Write("line", {Str("side", "phone"), Int("baud", line.baud), Str("framing", Framing(line))});
}

void Wire::Announce() {
    lineSent_ = false;
    SetLine(own_);
}

std::vector<uint8_t> Wire::Noisy(LineNoise& noise, const char* to, const simwire::Line& line, const uint8_t* bytes,
                                 size_t count, std::vector<bool>* damaged) {
    std::vector<uint8_t> out;
    out.reserve(count + 2);
    for (size_t i = 0; i < count; ++i) {
        const size_t before = out.size();
        const Damage d = noise.Pass(bytes[i], line.dataBits, out);
        if (damaged) {
            // The character too many is the second of one received twice and the stray one in
            // front of its character; a lost character marks the next one that arrives.
            for (size_t k = before; k < out.size(); ++k) {
                const bool extra = (d == Damage::Twice && k > before) || (d == Damage::Stray && k == before);
                damaged->push_back(d == Damage::Flip || extra || lossPending_);
                lossPending_ = false;
            }
            if (d == Damage::Lost) lossPending_ = true;
        }
        if (d == Damage::None) continue;
        log_.Write("noise", {Str("to", to), Str("kind", DamageName(d)), Int("char", static_cast<long long>(noise.Passed())),
                             Hex("byte", bytes[i]), Bytes("as", out.data() + before, out.size() - before)});
    }
    return out;
}

void Wire::Send(const std::vector<uint8_t>& sent) {
    if (sent.empty()) return;
    // What the PC sent up to now was sampled at the settings in force until now.
    Pump();
    if (!lineSent_) SetLine(own_);
    const std::vector<uint8_t> bytes =
        noise_ && noise_->toPc.On() ? Noisy(noise_->toPc, "pc", own_, sent.data(), sent.size()) : sent;
    if (bytes.empty()) return;
    if (!pace_) {
        std::vector<uint8_t> out;
        simwire::AppendData(out, bytes.data(), bytes.size());
        WriteRaw(out);
        return;
    }
    const auto charTime = std::chrono::nanoseconds(simwire::CharNanos(own_));
    for (uint8_t b : bytes) {
        const auto now = std::chrono::steady_clock::now();
        if (paceUntil_ > now) std::this_thread::sleep_until(paceUntil_);
        std::vector<uint8_t> out;
        simwire::AppendData(out, &b, 1);
        WriteRaw(out);
        paceUntil_ = std::max(now, paceUntil_) + charTime;
    }
}

bool Wire::Poll(int timeoutMs) {
    if (closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0) {
        if (errno == EINTR) return true;
        closed_ = true;
        return false;
    }
    if (r == 0) return true;
    uint8_t buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && errno == EINTR) return true;
        closed_ = true;
        return false;
    }
    decoder_.Feed(buf, static_cast<size_t>(n));
    simwire::Message m;
    while (decoder_.Next(m)) Handle(m);
    // More may be waiting: take it without blocking.
    if (static_cast<size_t>(n) == sizeof buf) return Poll(0);
    return !closed_;
}

void Wire::Handle(const simwire::Message& m) {
    ++seq_;
    if (!helloSeen_) {
        if (!simwire::IsHello(m)) {
            log_.Write("line_error", {Str("what", "first message is not HELLO")});
            closed_ = true;
            return;
        }
        helloSeen_ = true;
        return;
    }
    switch (m.type) {
    case simwire::kLine: {
        simwire::Line l;
        if (!simwire::ParseLine(m, l)) {
            log_.Write("line_error", {Str("what", "malformed LINE")});
            return;
        }
        pc_ = l;
        log_.Write("line", {Str("side", "pc"), Int("baud", l.baud), Str("framing", Framing(l))});
        break;
    }
    case simwire::kPins: {
        uint8_t pins = 0;
        if (!simwire::ParsePins(m, pins)) return;
        const bool dtrWas = pcPins_ & simwire::kPinDtr;
        const bool dtrNow = pins & simwire::kPinDtr;
        if (!dtrWas && dtrNow) {
            dtrRoseSeq_ = seq_;
            ++dtrRises_;
        }
        if (dtrWas && !dtrNow) dtrFell_ = clock_.Now();
        if (pins != pcPins_) {
            pcPins_ = pins;
            log_.Write("pins", {Int("dtr", dtrNow), Int("rts", (pins & simwire::kPinRts) ? 1 : 0)});
        }
        UpdateOwnPins();
        break;
    }
    case simwire::kData: {
        const simwire::Reception r = simwire::Receive(pc_, own_);
        std::vector<bool> damaged;
        const bool noisy = noise_ && noise_->toPhone.On();
        const std::vector<uint8_t> got =
            noisy ? Noisy(noise_->toPhone, "phone", pc_, m.payload.data(), m.payload.size(), &damaged) : m.payload;
        for (size_t i = 0; i < got.size(); ++i) {
            const uint8_t b = got[i];
            Char c;
            c.noisy = noisy && damaged[i];
            c.reception = r;
            c.sent = b;
            c.senderBaud = pc_.baud;
            c.seq = seq_;
            // A character at a wrong rate has no defined value.
            c.byte = r == simwire::Reception::Garbled ? 0x00 : b;
            queue_.push_back(c);
        }
        break;
    }
    default:
        log_.Write("line_error", {Str("what", "unknown message type"), Int("type", m.type)});
        break;
    }
}

Wire::Got Wire::Read(Char& c, int timeoutMs) {
    const auto deadline = clock_.Now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!queue_.empty()) {
            c = queue_.front();
            queue_.pop_front();
            lastReadSeq_ = c.seq;
            return Got::Char;
        }
        if (Closed()) return Got::Closed;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.Now()).count();
        if (left <= 0) {
            // The loss showed as a character missing before the pause, not in what comes next.
            lossPending_ = false;
            return Got::Timeout;
        }
        Poll(static_cast<int>(std::min<long long>(left, 50)));
    }
}

Wire::Got Wire::ReadUsable(Char& c, int timeoutMs) {
    const auto deadline = clock_.Now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.Now()).count();
        const Got g = Read(c, static_cast<int>(std::max<long long>(left, 0)));
        if (g != Got::Char) return g;
        if (c.reception != simwire::Reception::Garbled) return g;
        log_.Write("rx_error", {Str("kind", ReceptionName(c.reception)), Int("pc_baud", c.senderBaud),
                                Int("phone_baud", own_.baud)});
    }
}

Wire::Got Wire::ReadIntact(Char& c, int timeoutMs) {
    const auto deadline = clock_.Now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.Now()).count();
        const Got g = ReadUsable(c, static_cast<int>(std::max<long long>(left, 0)));
        if (g != Got::Char || c.reception == simwire::Reception::Intact) return g;
        log_.Write("rx_error", {Str("kind", ReceptionName(c.reception)), Int("pc_baud", c.senderBaud),
                                Int("phone_baud", own_.baud)});
    }
}

void Wire::Sleep(int ms) { SleepUntil(clock_.Now() + std::chrono::milliseconds(ms)); }

void Wire::SleepUntil(Clock::TimePoint deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.Now()).count();
        if (left <= 0 || Closed()) return;
        Poll(static_cast<int>(std::min<long long>(left, 50)));
    }
}

} // namespace phonesim
