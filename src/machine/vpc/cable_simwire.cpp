// The simulated cable to a device (the phone simulator) over a stream socket.
#include "vpc/cable.h"
#include "vpc/machine.h"
#include "simwire/socket.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vpc {
namespace {

class SimwireCable : public Cable {
public:
    SimwireCable(int portIndex, std::string address, uint64_t latencyNanos)
        : portIndex_(portIndex), address_(std::move(address)), latency_(latencyNanos) {}
    ~SimwireCable() override { Disconnect(); }

    void Plug() override
    {
        std::string error;
        fd_ = simwire::Connect(address_, error);
        if (fd_ < 0) {
            ReportCableProblem(portIndex_, address_, error);
            return;
        }
        int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
            ReportCableProblem(portIndex_, address_, std::strerror(errno));
            Disconnect();
            return;
        }
        simwire::AppendHello(out_);
        simwire::AppendLine(out_, line_);
        sentLine_ = line_;
        simwire::AppendPins(out_, outputs_);
        sentOutputs_ = outputs_;
        Flush();
    }

    void SetLine(const simwire::Line& line) override
    {
        line_ = line;
        if (fd_ >= 0 && !(line_ == sentLine_)) {
            simwire::AppendLine(out_, line_);
            sentLine_ = line_;
            Flush();
        }
    }

    void SetOutputs(uint8_t lines) override
    {
        outputs_ = lines & (simwire::kPinDtr | simwire::kPinRts);
        if (fd_ >= 0 && outputs_ != sentOutputs_) {
            simwire::AppendPins(out_, outputs_);
            sentOutputs_ = outputs_;
            Flush();
        }
    }

    uint8_t Inputs() override
    {
        if (fd_ < 0) return 0;
        uint8_t in = 0;
        if (pins_ & simwire::kPinCts) in |= kModemCts;
        if (pins_ & simwire::kPinDsr) in |= kModemDsr;
        if (pins_ & simwire::kPinRi) in |= kModemRi;
        if (pins_ & simwire::kPinDcd) in |= kModemDcd;
        return in;
    }

    bool Send(uint8_t byte) override
    {
        if (fd_ < 0) return true; // unplugged: the character vanishes
        if (out_.size() >= kOutLimit) {
            Flush();
            if (out_.size() >= kOutLimit) return false;
        }
        if (!(line_ == sentLine_)) {
            simwire::AppendLine(out_, line_);
            sentLine_ = line_;
            openData_ = kNoData;
        }
        // Characters that follow each other go out as one DATA message (up to 255 of them).
        if (openData_ != kNoData && out_[openData_ + 1] < 255) {
            out_.push_back(byte);
            ++out_[openData_ + 1];
        } else {
            openData_ = out_.size();
            simwire::AppendData(out_, &byte, 1);
        }
        return true;
    }

    void Flush() override
    {
        openData_ = kNoData;
        if (latency_ != 0 && !out_.empty()) {
            delayedOut_.push_back(Delayed{VirtualNanos() + latency_, std::move(out_)});
            out_.clear();
        }
        if (latency_ != 0) ReleaseOut();
        Write();
    }

    uint64_t NextDue() const override
    {
        uint64_t due = ~uint64_t{0};
        if (!delayedOut_.empty()) due = delayedOut_.front().at;
        if (!delayedIn_.empty() && delayedIn_.front().at < due) due = delayedIn_.front().at;
        return due;
    }

    void Tick() override
    {
        if (fd_ < 0) return;
        ReleaseIn();
        Flush();
    }

    bool Receive(const simwire::Line& receiver, RxChar& out) override
    {
        if (inbox_.empty()) return false;
        const Arrival a = inbox_.front();
        inbox_.pop_front();
        out = RxChar{};
        switch (simwire::Receive(a.sender, receiver)) {
        case simwire::Reception::Intact:
            out.value = static_cast<uint8_t>(a.value & ((1u << receiver.dataBits) - 1));
            break;
        case simwire::Reception::FramingError:
            out.value = static_cast<uint8_t>(a.value & ((1u << receiver.dataBits) - 1));
            // Only the parity differing shows as a parity error; a different character
            // length or stop bit puts the stop bit where it is not expected.
            if (a.sender.dataBits == receiver.dataBits && a.sender.stopBits == receiver.stopBits)
                out.parityError = true;
            else
                out.framingError = true;
            break;
        case simwire::Reception::Garbled:
            out.value = 0x00;
            out.framingError = true;
            break;
        }
        return true;
    }

    void Pump() override
    {
        if (fd_ < 0) return;
        Flush();
        uint8_t buffer[4096];
        while (fd_ >= 0 && inbox_.size() < kInboxLimit) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                ReportCableProblem(portIndex_, address_,
                                   n == 0 ? "the device closed the connection" : std::strerror(errno));
                lost_ = true;
                Disconnect();
                return;
            }
            if (latency_ != 0) {
                delayedIn_.push_back(Delayed{VirtualNanos() + latency_, std::vector<uint8_t>(buffer, buffer + n)});
                continue;
            }
            decoder_.Feed(buffer, static_cast<size_t>(n));
            if (!Decode()) return;
        }
        ReleaseIn();
    }

    int WaitFd(short& events) const override
    {
        if (fd_ < 0) return -1;
        events = static_cast<short>((inbox_.size() < kInboxLimit ? POLLIN : 0) | (wire_.empty() ? 0 : POLLOUT));
        return fd_;
    }

    void RestoreHost() override
    {
        // What the program sent last still goes out (a delay is cut short: the PC is ending).
        if (fd_ >= 0) {
            Flush();
            for (Delayed& d : delayedOut_) wire_.insert(wire_.end(), d.bytes.begin(), d.bytes.end());
            delayedOut_.clear();
            Write();
        }
        Disconnect();
    }

private:
    static constexpr size_t kOutLimit = 4096;
    static constexpr size_t kInboxLimit = 4096;
    static constexpr size_t kNoData = ~size_t{0};

    struct Delayed {
        uint64_t at; // virtual time it may go on
        std::vector<uint8_t> bytes;
    };

    struct Arrival {
        uint8_t value;
        simwire::Line sender;
    };

    // False when the connection was closed.
    bool Decode()
    {
        simwire::Message m;
        while (decoder_.Next(m)) {
            if (!helloSeen_) {
                if (!simwire::IsHello(m)) {
                    ReportCableProblem(portIndex_, address_, "the device did not start with HELLO");
                    Disconnect();
                    return false;
                }
                helloSeen_ = true;
                continue;
            }
            switch (m.type) {
            case simwire::kLine: {
                simwire::Line line;
                if (simwire::ParseLine(m, line)) peerLine_ = line;
                break;
            }
            case simwire::kData:
                for (uint8_t b : m.payload) inbox_.push_back(Arrival{b, peerLine_});
                break;
            case simwire::kPins: {
                uint8_t pins = 0;
                if (simwire::ParsePins(m, pins)) pins_ = pins;
                break;
            }
            default:
                break; // a later HELLO or an unknown type carries nothing for us
            }
        }
        return true;
    }

    // Messages whose delay is over go to the socket queue.
    void ReleaseOut()
    {
        const uint64_t now = VirtualNanos();
        while (!delayedOut_.empty() && delayedOut_.front().at <= now) {
            std::vector<uint8_t>& b = delayedOut_.front().bytes;
            wire_.insert(wire_.end(), b.begin(), b.end());
            delayedOut_.pop_front();
        }
    }

    // Bytes from the device whose delay is over are decoded.
    void ReleaseIn()
    {
        const uint64_t now = VirtualNanos();
        while (fd_ >= 0 && !delayedIn_.empty() && delayedIn_.front().at <= now && inbox_.size() < kInboxLimit) {
            std::vector<uint8_t> b = std::move(delayedIn_.front().bytes);
            delayedIn_.pop_front();
            decoder_.Feed(b.data(), b.size());
            if (!Decode()) return;
        }
    }

    void Write()
    {
        if (latency_ == 0) {
            if (wire_.empty()) {
                wire_.swap(out_);
            } else {
                wire_.insert(wire_.end(), out_.begin(), out_.end());
                out_.clear();
            }
        }
        size_t done = 0;
        while (fd_ >= 0 && done < wire_.size()) {
            ssize_t n = ::send(fd_, wire_.data() + done, wire_.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                ReportCableProblem(portIndex_, address_,
                                   std::string("the device closed the connection (") + std::strerror(errno) + ")");
                lost_ = true;
                Disconnect();
                return;
            }
            done += static_cast<size_t>(n);
        }
        wire_.erase(wire_.begin(), wire_.begin() + static_cast<std::ptrdiff_t>(done));
    }

    bool Lost() const override { return lost_; }

    void Disconnect()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        out_.clear();
        wire_.clear();
        delayedOut_.clear();
        openData_ = kNoData;
        pins_ = 0; // what arrived before the close is still delivered
    }

    int portIndex_;
    std::string address_;
    int fd_ = -1;
    bool lost_ = false; // the device hung up after the connection stood
    simwire::Line line_;
    simwire::Line sentLine_;
    uint8_t outputs_ = 0;
    uint8_t sentOutputs_ = 0;
    uint64_t latency_;
    std::vector<uint8_t> out_;  // messages not yet flushed
    size_t openData_ = kNoData; // where in out_ the DATA message starts that Send may extend
    std::deque<Delayed> delayedOut_, delayedIn_;
    std::vector<uint8_t> wire_; // flushed, waiting for room in the socket
    simwire::Decoder decoder_;
    bool helloSeen_ = false;
    simwire::Line peerLine_;
    uint8_t pins_ = 0;
    std::deque<Arrival> inbox_;
};

} // namespace

std::unique_ptr<Cable> MakeSimwireCable(int portIndex, const std::string& address, uint64_t latencyNanos)
{
    return std::make_unique<SimwireCable>(portIndex, address, latencyNanos);
}

} // namespace vpc
