/*
 * Opens a pseudo-terminal and relays between its master side and a phone on simwire. The
 * constructor sets up the terminal, the wake pipe, the phone connection and the thread in this
 * order, and stops at the first failure with problem_ filled and ready_ still false. The thread in
 * Run packs the program's bytes into messages for the phone, and unpacks the phone's messages into
 * characters for the program. It uses the master and phone descriptors without a lock, so Stop
 * must have joined it before they are closed from outside.
 */
#include "pty_phone.h"

#include "simwire/socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace testsupport {

PtyPhone::PtyPhone(const std::string& phoneAddress) {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        problem_ = std::string("openpty: ") + std::strerror(errno);
        return;
    }
    path_ = name;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        problem_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    if (!phoneAddress.empty()) {
        // The socket's name appears at bind, a moment before the phone listens on it.
        std::string error;
        // Up to 500 tries 10 ms apart, about 5 s of waiting.
        for (int i = 0; i < 500 && phone_ < 0; ++i) {
            phone_ = simwire::Connect(phoneAddress, error);
            if (phone_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (phone_ < 0) {
            problem_ = "connect " + phoneAddress + ": " + error;
            return;
        }
        std::vector<uint8_t> out;
        simwire::AppendHello(out);
        simwire::AppendPins(out, 0);
        if (!simwire::WriteAll(phone_, out.data(), out.size())) {
            problem_ = "the phone closed at once";
            return;
        }
    }
    ready_ = true;
    // Started last, as Run uses the descriptors set up above.
    thread_ = std::thread([this] { Run(); });
}

PtyPhone::~PtyPhone() {
    Stop();
    for (int fd : {master_, slave_, phone_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

// The flag ends the loops in Run and the byte wakes its poll, which could otherwise sleep on for
// 200 ms. Works a second time, and without a thread or pipe, so the destructor can call it after
// Pull or a failed construction.
void PtyPhone::Stop() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
}

void PtyPhone::Pull() {
    Stop();
    if (master_ >= 0) ::close(master_);
    // Keeps the destructor from closing the same number again, which might belong to another file
    // by then.
    master_ = -1;
}

bool PtyPhone::HangUp() {
    // The relay has ended even when the hang-up is then refused and the result is false.
    Stop();
    return ::ioctl(slave_, TIOCVHANGUP) == 0;
}

void PtyPhone::Run() {
    simwire::Line announced{}, phoneLine{};
    // Makes the first data go out with a line message before it, even if the slave's settings
    // equal the default Line.
    bool lineSent = false;
    simwire::Decoder decoder;
    uint8_t buffer[4096];
    while (!stop_) {
        // poll skips negative descriptors, so without a phone, or after it has closed, only the
        // terminal and the wake pipe count.
        pollfd p[3] = {{master_, POLLIN, 0}, {phone_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 3, 200) < 0 && errno != EINTR) return;
        if (p[2].revents) return;
        if (p[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) {
                // Counted before the phone is looked at, so a device with nothing behind it counts
                // too.
                pcBytes_ += static_cast<size_t>(n);
                if (phone_ >= 0) {
                    // Labelled with the settings the slave has now: the program changes them
                    // only after its last character at the old ones has been answered.
                    std::vector<uint8_t> out;
                    simwire::Line line;
                    if (PtyLine(master_, line) && (!lineSent || !(line == announced))) {
                        announced = line;
                        lineSent = true;
                        simwire::AppendLine(out, line);
                    }
                    simwire::AppendData(out, buffer, static_cast<size_t>(n));
                    if (!simwire::WriteAll(phone_, out.data(), out.size())) {
                        ::close(phone_);
                        phone_ = -1;
                    }
                }
            }
        }
        // A hang-up is read as well: what the phone sent before closing still comes through, then
        // the read gives 0 and ends the connection.
        if (phone_ >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = ::read(phone_, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(phone_);
                phone_ = -1;
                continue;
            }
            decoder.Feed(buffer, static_cast<size_t>(n));
            simwire::Message m;
            while (decoder.Next(m)) {
                if (m.type == simwire::kLine) {
                    // Holds for the data messages after it, until the phone announces another
                    // line.
                    simwire::ParseLine(m, phoneLine);
                } else if (m.type == simwire::kData) {
                    simwire::Line pcLine;
                    // Judged once for the whole message, with the sender's settings first;
                    // anything but Intact drops all its characters.
                    if (!PtyLine(master_, pcLine) ||
                        simwire::Receive(phoneLine, pcLine) != simwire::Reception::Intact)
                        continue; // a pseudo-terminal cannot carry a character with an error
                    size_t done = 0;
                    while (done < m.payload.size() && !stop_) {
                        // The master does not block and may take only part: if 6 of 10 bytes go,
                        // the next write starts at byte 6. When it is full, the wait is at most 50
                        // ms, so that stop_ is seen soon.
                        const ssize_t w = ::write(master_, m.payload.data() + done, m.payload.size() - done);
                        if (w < 0 && errno == EINTR) continue;
                        if (w < 0 && errno == EAGAIN) {
                            pollfd out{master_, POLLOUT, 0};
                            ::poll(&out, 1, 50);
                            continue;
                        }
                        if (w <= 0) break;
                        done += static_cast<size_t>(w);
                    }
                }
            }
        }
    }
}

} // namespace testsupport
