// What a COM port's connector leads to. The UART reaches its cable only through this narrow
// interface: decoded line settings, our own modem-line bits, and characters one at a time.
// Cables never see UART registers.
#pragma once

#include "simwire/simwire.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vpc {

// Output lines of the PC side (what SetOutputs receives).
inline constexpr uint8_t kModemDtr = 0x01, kModemRts = 0x02;
// Input lines of the PC side (what Inputs returns).
inline constexpr uint8_t kModemCts = 0x01, kModemDsr = 0x02, kModemRi = 0x04, kModemDcd = 0x08;

// One character as the receiver sees it.
struct RxChar {
    uint8_t value = 0;
    bool parityError = false;
    bool framingError = false;
    bool breakSeen = false;
};

// Every member is called with the owning UART's lock held, so a cable needs no lock of its own.
class Cable {
public:
    virtual ~Cable() = default;

    // The program touched the port for the first time: open the device or connect. A failure is
    // reported here, once, and leaves the cable behaving as unplugged.
    virtual void Plug() {}
    virtual void SetLine(const simwire::Line& line) { (void)line; }
    virtual void SetOutputs(uint8_t lines) { (void)lines; }
    virtual uint8_t Inputs() { return 0; }
    // Takes one transmitted character; false means "not now": the UART keeps it and retries.
    // The cable may hold characters back until Flush, to hand them on in one piece.
    virtual bool Send(uint8_t byte) = 0;
    // Hands on what Send took. The UART calls it when its transmitter has nothing more ready.
    virtual void Flush() {}
    // Called only while the receiver has room for one more character (credit): hands over the
    // next waiting character, judged against the receiver's line settings.
    virtual bool Receive(const simwire::Line& receiver, RxChar& out) = 0;

    // The descriptor WaitFd names is ready: move bytes between the host and the queues. WaitFd:
    // the descriptor (and poll events) the machine's loop watches for the cable, -1 for none.
    virtual void Pump() {}
    // A cable that delays its messages: the virtual time its next one falls due (~0: none),
    // and Tick, which passes on what is due by now.
    virtual uint64_t NextDue() const { return ~uint64_t{0}; }
    virtual void Tick() {}
    virtual int WaitFd(short& events) const { (void)events; return -1; }
    // Whether input-line changes come without descriptor events (polled modem lines). The UART
    // has Inputs() asked every millisecond only while a change would interrupt the program;
    // otherwise at the next register access.
    virtual bool NeedsPolling() const { return false; }
    // Puts a host device back as it was found; the cable may be used no more afterwards.
    virtual void RestoreHost() {}
    // The connection was there and went away under the run (the device hung up or vanished):
    // nothing will come through this cable again.
    virtual bool Lost() const { return false; }
};

// The port's name and address as messages show them: "COM1 -> unix:phone.sock".
std::string CableLabel(int portIndex, const std::string& address);
// Says on standard error that the cable cannot be used: "COM1 -> ADDRESS: reason". Called under
// a UART's lock, it only queues the text; FlushCableReports prints it once no lock is held (the
// console may hand a pending Ctrl-C to the program, whose handler may close the port). The
// queue is the calling thread's: each thread prints what it met itself.
void ReportCableProblem(int portIndex, const std::string& address, const std::string& reason);
void QueueCableReport(const std::string& text);
// direct: written straight to descriptor 2, for the exit path, where no break may be delivered.
void FlushCableReports(bool direct = false);

std::unique_ptr<Cable> MakeLoopCable();
std::unique_ptr<Cable> MakeUnpluggedCable();
std::unique_ptr<Cable> MakeFileCable(int portIndex, const std::string& path);
// latencyNanos: every message waits that long (virtual time) in each direction.
std::unique_ptr<Cable> MakeSimwireCable(int portIndex, const std::string& address, uint64_t latencyNanos = 0);
// Opened when the program first touches the port.
std::unique_ptr<Cable> MakeTermiosCable(int portIndex, const std::string& devicePath);
// Opened and checked now, held until the program uses it: nullptr, with why it cannot work
// and what helps, for a device that is no serial port, is held by another program or is gone.
std::unique_ptr<Cable> OpenTermiosCable(int portIndex, const std::string& devicePath, std::string& problem);
// Tests: where a real device's latency timer is looked for (ROOT/class/tty/NAME/device/
// latency_timer); empty goes back to /sys.
void SetSysfsRootForTests(const std::string& root);

} // namespace vpc
