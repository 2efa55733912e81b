// A pseudo-terminal with a phone behind it: the program opens the slave side as its real serial
// device, and a relay thread carries the bytes between the master side and a phonesim on
// simwire. A pseudo-terminal carries no rates and no modem lines: the relay announces the
// slave's settings (read through the master) as the PC's line, hands the phone's characters on
// only when those settings would take them intact, and sends no DTR/RTS (the phone is switched
// on by its power key, phonesim's manual-on-ms).
#pragma once

#include "simwire/simwire.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace testsupport {

class PtyPhone {
public:
    // phoneAddress: the phone's simwire address; empty for a device with nothing behind it.
    explicit PtyPhone(const std::string& phoneAddress);
    ~PtyPhone();
    PtyPhone(const PtyPhone&) = delete;
    PtyPhone& operator=(const PtyPhone&) = delete;

    // Opened (and, with a phone, connected to it).
    bool Ready() const { return ready_; }
    const std::string& Problem() const { return problem_; } // why not, when not Ready

    const std::string& DevicePath() const { return path_; }
    // A slave descriptor of the test's own, to set and read the device's state.
    int Device() const { return slave_; }

    // The bytes the PC has sent so far.
    size_t PcBytes() const { return pcBytes_.load(); }

    // The adapter is pulled: the master side closes, the slave side sees a hang-up (EIO).
    void Pull();
    // The device is hung up as the kernel does it when a USB adapter goes (reads find nothing,
    // writes fail); the test's own descriptor too. Needs CAP_SYS_ADMIN: false without it.
    bool HangUp();

private:
    void Run();
    void Stop();

    std::string path_, problem_;
    int master_ = -1, slave_ = -1, phone_ = -1;
    int wake_[2] = {-1, -1};
    bool ready_ = false;
    std::atomic<size_t> pcBytes_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The line settings the slave side of a pseudo-terminal has now, read through its master.
bool PtyLine(int master, simwire::Line& line);

} // namespace testsupport
