#include "simwire_peer.h"

#include "simwire/socket.h"

#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

SimwirePeer::SimwirePeer(simwire::Line line) : line_(line) {
    path_ = dir_.File("cable");
    std::string error;
    listenFd_ = simwire::Listen("unix:" + path_, error);
    if (listenFd_ < 0) throw std::runtime_error("listen: " + error);
    thread_ = std::thread([this] { Run(); });
}

SimwirePeer::~SimwirePeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (listenFd_ >= 0) ::close(listenFd_);
}

void SimwirePeer::Run() {
    // Ends with the first accepted connection; no later one is taken, even after the first has
    // closed.
    while (!stop_ && fd_ < 0) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            const int fd = simwire::Accept(listenFd_);
            if (fd < 0) continue;
            std::vector<uint8_t> out;
            simwire::AppendHello(out);
            simwire::AppendPins(out, 0);
            simwire::AppendLine(out, line_);
            simwire::WriteAll(fd, out.data(), out.size());
            // Set only after the greeting is written, so that Send, SetLine and SetPins cannot get
            // a message in ahead of it.
            fd_ = fd;
            connected_ = true;
        }
    }
    simwire::Decoder decoder;
    uint8_t buf[4096];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout only leads back to the test of stop_.
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        decoder.Feed(buf, static_cast<size_t>(n));
        simwire::Message m;
        while (decoder.Next(m)) Handle(m);
    }
}

void SimwirePeer::Handle(const simwire::Message& m) {
    simwire::Line l;
    uint8_t pins;
    if (simwire::ParseLine(m, l)) {
        std::lock_guard<std::mutex> lock(mu_);
        pcLine_ = l;
    } else if (simwire::ParsePins(m, pins)) {
        pcPins_ = pins;
    } else if (m.type == simwire::kData) {
        // Both lines are copied once, so all bytes of a message are judged by the same settings,
        // even if SetLine comes in between. The sender's line goes first.
        simwire::Line pc, own;
        {
            std::lock_guard<std::mutex> lock(mu_);
            pc = pcLine_;
            own = line_;
        }
        for (uint8_t b : m.payload) {
            Received r{b, Clock::now(), simwire::Receive(pc, own)};
            {
                std::lock_guard<std::mutex> lock(mu_);
                // Recorded before the handler runs, so the handler finds its own byte in
                // BytesSoFar. mu_ is free again by then, and the handler may call the methods that
                // lock it.
                received_.push_back(r);
            }
            cv_.notify_all();
            // Held while the handler runs, so that SetOnByte(nullptr) waits it out.
            std::lock_guard<std::mutex> lock(handlerMu_);
            if (onByte_) onByte_(*this, r);
        }
    }
}

// Must not be called from within a handler: Handle holds the same mutex during the call, and the
// thread would wait for itself. After SetOnByte(nullptr) returns, what the old handler captured is
// no longer used.
void SimwirePeer::SetOnByte(ByteHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMu_);
    onByte_ = std::move(handler);
}

void SimwirePeer::Send(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    simwire::AppendData(out, bytes.data(), bytes.size());
    std::lock_guard<std::mutex> lock(sendMu_);
    // Before a client has connected the bytes are dropped, not kept for later.
    if (fd_ >= 0) simwire::WriteAll(fd_, out.data(), out.size());
}

void SimwirePeer::SetLine(simwire::Line line) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Stored even without a connection, as the greeting sends line_. The lock is released
        // before sendMu_ is taken, so the two are not held together.
        line_ = line;
    }
    std::vector<uint8_t> out;
    simwire::AppendLine(out, line);
    std::lock_guard<std::mutex> lock(sendMu_);
    if (fd_ >= 0) simwire::WriteAll(fd_, out.data(), out.size());
}

void SimwirePeer::SetPins(uint8_t pins) {
    std::vector<uint8_t> out;
    simwire::AppendPins(out, pins);
    std::lock_guard<std::mutex> lock(sendMu_);
    // Without a connection this has no effect later either: the greeting sends pins 0.
    if (fd_ >= 0) simwire::WriteAll(fd_, out.data(), out.size());
}

std::vector<SimwirePeer::Received> SimwirePeer::ReceivedSoFar() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
}

std::vector<uint8_t> SimwirePeer::BytesSoFar() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<uint8_t> bytes;
    for (const auto& r : received_) bytes.push_back(r.byte);
    return bytes;
}

bool SimwirePeer::WaitForBytes(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    // count is the total since the peer was made: after 4 bytes, waiting for 2 more takes 6. If
    // they are already there it returns at once.
    return cv_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

simwire::Line SimwirePeer::PcLine() {
    std::lock_guard<std::mutex> lock(mu_);
    return pcLine_;
}

} // namespace testsupport
