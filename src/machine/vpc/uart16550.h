// The PC's serial controller: an 8250/16450/16550/16550A UART on the port bus, wired to a cable.
#pragma once

#include "pcports/pcports.h"
#include "vpc/cable.h"
#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vpc {

// The chip generations, numbered as the program's type detection numbers them.
enum class UartType : uint8_t {
    Uart8250 = 1,   // no scratch register
    Uart16450 = 2,  // scratch register, no FIFO
    Uart16550 = 3,  // FIFO present but not usable (shows IIR bit 6 only; the FIFO stays off)
    Uart16550A = 4, // working 16-byte FIFOs
};
// "8250", "16450", "16550", "16550A" (case does not matter).
bool ParseUartType(const std::string& text, UartType& type);

class Uart16550 : public PortDevice, public TimedDevice {
public:
    struct Options {
        int portIndex = 0; // 0 = COM1; names the port in messages
        uint16_t base = kComPorts[0].base;
        int irq = kComPorts[0].irq;
        UartType type = UartType::Uart16550A;
        bool paced = false; // each character takes its line time to leave
    };
    Uart16550(const Options& options, std::unique_ptr<Cable> cable);
    ~Uart16550() override;
    Uart16550(const Uart16550&) = delete;
    Uart16550& operator=(const Uart16550&) = delete;

    uint8_t Read(uint16_t port) override;
    void Write(uint16_t port, uint8_t value) override;

    // Puts the cable's host device back as it was found (exit path). Does not wait for ever
    // for the UART's lock: a process stuck with it held must still give its device back.
    void RestoreHost();
    // The cable was lost under the run (see Cable::Lost).
    bool CableLost() const;
    // The interrupt output as it leaves the OUT2 gate towards the PIC.
    bool IrqAsserted() const;
    // The line settings the registers give now.
    simwire::Line LineSettings() const;

    // The machine's loop serves the character times and the cable's descriptor; a pause of
    // the program, or the end of a handler, hands on what it sent.
    uint64_t NextDue() const override { return due_.load(std::memory_order_acquire); }
    int WatchFd(short& events) const override;
    void Serve(short revents) override;
    bool OutputPending() const override { return outputPending_.load(std::memory_order_acquire); }
    void FlushOutput() override;

private:
    static constexpr int kFifoSize = 16;

    uint8_t ReadRegister(uint16_t reg);
    void WriteRegister(uint16_t reg, uint8_t value);
    void Touch();
    uint64_t Now() { return VirtualNanos(); }
    void Service(bool byProgram);
    void SendUnpaced(bool force);
    void Advance(uint64_t now);
    bool NeedsClock() const;
    uint64_t NextDeadline() const;
    bool HoldsPacedFresh(uint64_t now);
    void StartTransmit();
    bool Deliver(uint8_t byte);
    bool FifoActive() const;
    int RxCapacity() const { return FifoActive() ? kFifoSize : 1; }
    int TxCapacity() const { return FifoActive() ? kFifoSize : 1; }
    void PushReceived(const RxChar& c);
    void ClearReceiver();
    void ClearTransmitter();
    void Refill();
    void LatchHeadErrors();
    void PollInputs();
    bool WatchesModemLines() const;
    uint8_t ComputeIir() const;
    void UpdateIrq();
    void LineChanged();
    void OutputsChanged();
    simwire::Line DecodeLine() const;
    uint8_t CableOutputs() const;
    void FlushLocked();
    void Publish();

    const Options options_;
    std::unique_ptr<Cable> cable_;
    mutable std::timed_mutex m_;

    // Registers.
    uint8_t ier_ = 0, lcr_ = 0x03, mcr_ = 0, scr_ = 0, dll_ = 0x0C, dlm_ = 0, fcr_ = 0;
    uint8_t lsrErrors_ = 0; // OE, PE, FE, BI until LSR is read
    uint8_t msrLines_ = 0;  // CTS, DSR, RI, DCD in their MSR bits
    uint8_t msrDelta_ = 0;  // DCTS, DDSR, TERI, DDCD
    uint8_t lastRbr_ = 0;
    uint8_t trigger_ = 1;

    // Receiver FIFO (one place without the FIFO: RBR).
    RxChar rx_[kFifoSize];
    int rxHead_ = 0, rxCount_ = 0;
    uint64_t rxActivity_ = 0; // last character in or out, for the character time-out
    bool timeoutPending_ = false;

    // Transmitter FIFO (THR) and shift register.
    uint8_t tx_[kFifoSize] = {};
    int txHead_ = 0, txCount_ = 0;
    bool tsrBusy_ = false;
    bool tsrFresh_ = false;  // unpaced: TSR holds the character written since the last look
    bool lastFresh_ = false; // unpaced: a THR write came after the program's last look
    uint64_t freshSince_ = 0; // when that write came, in real time
    bool pacedFresh_ = false; // paced: the same, for the character written last
    uint64_t holdCheck_ = 0;  // paced: when the loop looks at a held character again
    uint8_t tsr_ = 0;
    uint64_t tsrEnd_ = 0;
    bool thrIPending_ = false;

    simwire::Line line_;
    simwire::Line cableLine_;
    uint8_t cableOutputs_ = 0;
    bool irqOut_ = false;
    bool plugged_ = false;
    bool hostRestored_ = false; // RestoreHost gave the device back; it stays unplugged
    bool unflushed_ = false;    // the cable holds characters not yet handed on
    uint64_t pollDue_ = 0;      // polled modem lines watched by an interrupt: the next look
    std::atomic<uint64_t> due_{~uint64_t{0}};
    std::atomic<bool> outputPending_{false};
    std::atomic<int> watchFd_{-1};
    std::atomic<short> watchEvents_{0};
};

} // namespace vpc
