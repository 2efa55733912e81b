#include "vpc/uart16550.h"
#include "vpc/machine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>

namespace vpc {
namespace {

constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMillisecond = 1000000;
// Polled modem lines, while a change would interrupt the program: how often they are looked at.
constexpr uint64_t kPollingNanos = 1 * kMillisecond;
constexpr int kTriggerLevels[4] = {1, 4, 8, 14};
// How long the character written last waits for the program's next look before the loop may
// pass it on by itself while the program is away (unpaced at once, paced once its line time is
// over too). Real time, whatever the time scale: the program may be kept from running that long
// between its write and its look on a loaded machine, and the answer must not be there before
// that look, as on a PC, where the look follows the write within microseconds.
constexpr uint64_t kFreshHoldNanos = 50 * kMillisecond;
// The exit path waits this long at most for a holder of the UART's lock.
constexpr auto kRestoreLockWait = std::chrono::milliseconds(500);

using Lock = std::lock_guard<std::timed_mutex>;

uint64_t RealNanos()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// COM1/COM3 and COM2/COM4 share an IRQ; the line is high while any port drives it.
std::mutex sharedIrqLock;
uint8_t sharedIrqDrivers[16] = {};

void DriveSharedIrq(int irq, int portIndex, bool level)
{
    if (irq < 0 || irq > 15) return;
    std::lock_guard<std::mutex> lock(sharedIrqLock);
    uint8_t before = sharedIrqDrivers[irq];
    uint8_t bit = static_cast<uint8_t>(1u << (portIndex & 7));
    sharedIrqDrivers[irq] = static_cast<uint8_t>(level ? before | bit : before & ~bit);
    if ((before != 0) != (sharedIrqDrivers[irq] != 0)) SetIrqLine(irq, sharedIrqDrivers[irq] != 0);
}

} // namespace

bool ParseUartType(const std::string& text, UartType& type)
{
    std::string t;
    for (char c : text) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t == "8250") type = UartType::Uart8250;
    else if (t == "16450") type = UartType::Uart16450;
    else if (t == "16550") type = UartType::Uart16550;
    else if (t == "16550A") type = UartType::Uart16550A;
    else return false;
    return true;
}

Uart16550::Uart16550(const Options& options, std::unique_ptr<Cable> cable)
    : options_(options), cable_(std::move(cable))
{
    if (!cable_) cable_ = MakeUnpluggedCable();
    line_ = DecodeLine();
    cableLine_ = line_;
    PollInputs();
    msrDelta_ = 0;
    RegisterTimedDevice(this);
}

Uart16550::~Uart16550()
{
    UnregisterTimedDevice(this);
    Lock lock(m_);
    if (irqOut_) DriveSharedIrq(options_.irq, options_.portIndex, false);
}

// ------------------------------------------------------------------ register access

uint8_t Uart16550::Read(uint16_t port)
{
    NoteProgramActivity();
    uint8_t value = 0;
    {
        Lock lock(m_);
        Touch();
        Service(true);
        const uint16_t reg = static_cast<uint16_t>((port - options_.base) & 7);
        value = ReadRegister(reg);
        // Polling the line status while sending is part of sending; any other look at the
        // port ends the burst, and what it held goes out.
        if (unflushed_ && !(reg == UART_LSR && !(lcr_ & UART_LCR_DLAB))) FlushLocked();
        if (reg != UART_MSR || !cable_->NeedsPolling()) ReadIsEventDriven();
        UpdateIrq();
        Publish();
    }
    FlushCableReports();
    return value;
}

void Uart16550::Write(uint16_t port, uint8_t value)
{
    NoteProgramActivity();
    {
        Lock lock(m_);
        Touch();
        Service(true);
        const uint16_t reg = static_cast<uint16_t>((port - options_.base) & 7);
        const bool transmit = reg == UART_THR && !(lcr_ & UART_LCR_DLAB);
        WriteRegister(reg, value);
        if (unflushed_ && !transmit) FlushLocked();
        UpdateIrq();
        Publish();
    }
    FlushCableReports();
}

uint8_t Uart16550::ReadRegister(uint16_t reg)
{
    const bool dlab = (lcr_ & UART_LCR_DLAB) != 0;
    switch (reg) {
    case UART_RBR: {
        if (dlab) return dll_;
        if (rxCount_ == 0) return lastRbr_; // the holding register keeps its last character
        lastRbr_ = rx_[rxHead_].value;
        rxHead_ = (rxHead_ + 1) % kFifoSize;
        --rxCount_;
        LatchHeadErrors();
        timeoutPending_ = false;
        if (FifoActive()) rxActivity_ = Now();
        // The line falls before the next character can raise it again: an edge for the PIC.
        UpdateIrq();
        Refill();
        return lastRbr_;
    }
    case UART_IER:
        return dlab ? dlm_ : ier_;
    case UART_IIR: {
        uint8_t iir = ComputeIir();
        if ((iir & UART_IIR_ID) == UART_IIR_THRI) thrIPending_ = false; // reading IIR acknowledges THRE
        return iir;
    }
    case UART_LCR:
        return lcr_;
    case UART_MCR:
        return mcr_;
    case UART_LSR: {
        uint8_t lsr = lsrErrors_;
        if (rxCount_ > 0) lsr |= UART_LSR_DR;
        if (txCount_ == 0) lsr |= UART_LSR_THRE;
        if (txCount_ == 0 && !tsrBusy_) lsr |= UART_LSR_TEMT;
        if (FifoActive()) {
            for (int i = 0; i < rxCount_; ++i) {
                const RxChar& c = rx_[(rxHead_ + i) % kFifoSize];
                if (c.parityError || c.framingError || c.breakSeen) lsr |= UART_LSR_FIFOE;
            }
        }
        lsrErrors_ = 0;
        return lsr;
    }
    case UART_MSR: {
        uint8_t msr = static_cast<uint8_t>(msrLines_ | msrDelta_);
        msrDelta_ = 0;
        return msr;
    }
    default: // UART_SCR
        return options_.type == UartType::Uart8250 ? 0xFF : scr_;
    }
}

void Uart16550::WriteRegister(uint16_t reg, uint8_t value)
{
    const bool dlab = (lcr_ & UART_LCR_DLAB) != 0;
    switch (reg) {
    case UART_THR:
        if (dlab) {
            dll_ = value;
            LineChanged();
            return;
        }
        if (txCount_ >= TxCapacity()) {
            if (FifoActive()) return; // a full transmit FIFO loses the character
            txCount_ = 0;             // without FIFO the holding register is overwritten
        }
        tx_[(txHead_ + txCount_) % kFifoSize] = value;
        ++txCount_;
        thrIPending_ = false;
        lastFresh_ = !options_.paced;
        pacedFresh_ = options_.paced;
        freshSince_ = RealNanos();
        StartTransmit();
        return;
    case UART_IER: {
        if (dlab) {
            dlm_ = value;
            LineChanged();
            return;
        }
        uint8_t old = ier_;
        ier_ = value & 0x0F;
        if (!(ier_ & UART_IER_THRI)) {
            thrIPending_ = false;
        } else if (!(old & UART_IER_THRI) && txCount_ == 0) {
            thrIPending_ = true; // enabling THRE interrupts with THR empty raises one at once
        }
        return;
    }
    case UART_FCR:
        if (options_.type == UartType::Uart16550) {
            fcr_ = value & UART_FCR_ENABLE; // shows in IIR; the FIFO itself is not usable
            return;
        }
        if (options_.type != UartType::Uart16550A) return;
        if ((value ^ fcr_) & UART_FCR_ENABLE) {
            fcr_ = value & UART_FCR_ENABLE;
            ClearReceiver();
            ClearTransmitter();
        }
        if (!(fcr_ & UART_FCR_ENABLE)) return;
        if (value & UART_FCR_CLEAR_RCVR) ClearReceiver();
        if (value & UART_FCR_CLEAR_XMIT) ClearTransmitter();
        trigger_ = static_cast<uint8_t>(kTriggerLevels[value >> 6]);
        Refill();
        return;
    case UART_LCR:
        lcr_ = value;
        LineChanged();
        return;
    case UART_MCR: {
        uint8_t old = mcr_;
        mcr_ = value & 0x1F;
        if ((old ^ mcr_) & UART_MCR_OUT1) LineChanged();
        OutputsChanged();
        PollInputs();
        if ((old & UART_MCR_LOOP) && !(mcr_ & UART_MCR_LOOP)) Refill();
        return;
    }
    case UART_LSR:
    case UART_MSR:
        return; // status registers: writes are for factory testing only and change nothing here
    default: // UART_SCR
        scr_ = value;
        return;
    }
}

// ------------------------------------------------------------------ time and the cable

void Uart16550::Touch()
{
    if (plugged_ || hostRestored_) return; // given back: the device is not opened again
    plugged_ = true;
    cable_->SetLine(line_);
    cableLine_ = line_;
    cableOutputs_ = CableOutputs();
    cable_->SetOutputs(cableOutputs_);
    cable_->Plug();
}

bool Uart16550::NeedsClock() const
{
    return (tsrBusy_ && options_.paced) || (FifoActive() && rxCount_ > 0 && !timeoutPending_);
}

void Uart16550::Service(bool byProgram)
{
    if (byProgram) pacedFresh_ = false;
    if (plugged_ && cable_->NextDue() != kForever && cable_->NextDue() <= Now()) cable_->Tick();
    if (tsrBusy_ && !options_.paced) SendUnpaced(byProgram);
    if (NeedsClock()) Advance(Now());
    Refill();
    PollInputs();
}

// Without line time a character still does not reach the far end in the instant it is written:
// it leaves at the program's next look at the port or pause, with any written before it. So
// an answer to the last byte of a frame cannot be there at the look that follows the write.
// The loop passes on what the cable refused earlier once it has room, and a character the
// program left alone for a while (it is away: it computes, say) by itself.
void Uart16550::SendUnpaced(bool force)
{
    if (force || (ProgramAway() && RealNanos() - freshSince_ >= kFreshHoldNanos)) {
        lastFresh_ = false;
        tsrFresh_ = false;
    }
    while (tsrBusy_ && !tsrFresh_) {
        if (!Deliver(tsr_)) return; // the cable is full: retried once it has room
        tsrBusy_ = false;
        StartTransmit();
    }
}

void Uart16550::Advance(uint64_t now)
{
    bool delivered = false;
    while (tsrBusy_ && options_.paced && now >= tsrEnd_) {
        if (HoldsPacedFresh(now)) break; // until the program's look
        if (!Deliver(tsr_)) {
            tsrEnd_ = now; // the cable is full: the character waits on the line
            break;
        }
        delivered = true;
        tsrBusy_ = false;
        if (txCount_ > 0) {
            // The next character follows right after the last stop bit.
            tsr_ = tx_[txHead_];
            txHead_ = (txHead_ + 1) % kFifoSize;
            --txCount_;
            tsrBusy_ = true;
            tsrEnd_ += simwire::CharNanos(line_);
            if (txCount_ == 0) thrIPending_ = true;
        }
    }
    // A paced character goes on at its stop bit, with those that ended as well.
    if (delivered && unflushed_) FlushLocked();
    if (FifoActive() && rxCount_ > 0 && !timeoutPending_ &&
        now >= rxActivity_ + 4 * simwire::CharNanos(line_))
        timeoutPending_ = true;
}

// The character written last, its line time over, waits for the program's look; the loop lets
// it go once the program has left it alone for the hold.
bool Uart16550::HoldsPacedFresh(uint64_t now)
{
    if (!pacedFresh_ || txCount_ != 0) return false;
    if (RealNanos() - freshSince_ < kFreshHoldNanos) {
        holdCheck_ = now + kPollingNanos; // looked at again a little later, not in a spin
        return true;
    }
    pacedFresh_ = false;
    return false;
}

uint64_t Uart16550::NextDeadline() const
{
    uint64_t deadline = kForever;
    if (plugged_) deadline = cable_->NextDue();
    if (pollDue_ != 0) deadline = std::min(deadline, pollDue_);
    if (tsrBusy_ && options_.paced) {
        const bool held = pacedFresh_ && txCount_ == 0 && holdCheck_ > tsrEnd_;
        deadline = std::min(deadline, held ? holdCheck_ : tsrEnd_);
    }
    if (FifoActive() && rxCount_ > 0 && !timeoutPending_)
        deadline = std::min(deadline, rxActivity_ + 4 * simwire::CharNanos(line_));
    return deadline;
}

void Uart16550::StartTransmit()
{
    while (!tsrBusy_ && txCount_ > 0) {
        tsr_ = tx_[txHead_];
        txHead_ = (txHead_ + 1) % kFifoSize;
        --txCount_;
        tsrBusy_ = true;
        if (txCount_ == 0) thrIPending_ = true;
        if (options_.paced) tsrEnd_ = Now() + simwire::CharNanos(line_);
        else tsrFresh_ = txCount_ == 0 && lastFresh_; // the last one written waits for a look
        return;
    }
}

bool Uart16550::Deliver(uint8_t byte)
{
    if (mcr_ & UART_MCR_LOOP) {
        // Internal loop-back: the shift registers are joined, and a full receiver overruns.
        RxChar c;
        c.value = static_cast<uint8_t>(byte & ((1u << line_.dataBits) - 1));
        if (rxCount_ < RxCapacity()) {
            PushReceived(c);
        } else if (!FifoActive()) {
            rx_[rxHead_] = c; // the unread character in RBR is overwritten
            lsrErrors_ |= UART_LSR_OE;
        } else {
            lsrErrors_ |= UART_LSR_OE; // a full FIFO keeps its characters, the new one is lost
        }
        return true;
    }
    if (!cable_->Send(byte)) return false;
    unflushed_ = true;
    return true;
}

// ------------------------------------------------------------------ receiver

bool Uart16550::FifoActive() const
{
    return options_.type == UartType::Uart16550A && (fcr_ & UART_FCR_ENABLE);
}

void Uart16550::PushReceived(const RxChar& c)
{
    rx_[(rxHead_ + rxCount_) % kFifoSize] = c;
    ++rxCount_;
    if (rxCount_ == 1) LatchHeadErrors();
    timeoutPending_ = false;
    if (FifoActive()) rxActivity_ = Now();
}

void Uart16550::LatchHeadErrors()
{
    if (rxCount_ == 0) return;
    const RxChar& c = rx_[rxHead_];
    if (c.parityError) lsrErrors_ |= UART_LSR_PE;
    if (c.framingError) lsrErrors_ |= UART_LSR_FE;
    if (c.breakSeen) lsrErrors_ |= UART_LSR_BI;
}

void Uart16550::ClearReceiver()
{
    rxHead_ = 0;
    rxCount_ = 0;
    timeoutPending_ = false;
}

void Uart16550::ClearTransmitter()
{
    txHead_ = 0;
    txCount_ = 0;
    if (ier_ & UART_IER_THRI) thrIPending_ = true;
}

// Credit: the cable is asked for a character only while there is room for it.
void Uart16550::Refill()
{
    if (!plugged_ || (mcr_ & UART_MCR_LOOP)) return;
    RxChar c;
    while (rxCount_ < RxCapacity() && cable_->Receive(line_, c)) PushReceived(c);
}

// ------------------------------------------------------------------ modem lines

uint8_t Uart16550::CableOutputs() const
{
    if (mcr_ & UART_MCR_LOOP) return 0; // in loop mode the outputs are held inactive
    uint8_t out = 0;
    if (mcr_ & UART_MCR_DTR) out |= kModemDtr;
    if (mcr_ & UART_MCR_RTS) out |= kModemRts;
    return out;
}

void Uart16550::OutputsChanged()
{
    uint8_t out = CableOutputs();
    if (out == cableOutputs_ || !plugged_) return;
    cableOutputs_ = out;
    cable_->SetOutputs(out);
}

void Uart16550::PollInputs()
{
    uint8_t lines = 0;
    if (mcr_ & UART_MCR_LOOP) {
        if (mcr_ & UART_MCR_RTS) lines |= UART_MSR_CTS;
        if (mcr_ & UART_MCR_DTR) lines |= UART_MSR_DSR;
        if (mcr_ & UART_MCR_OUT1) lines |= UART_MSR_RI;
        if (mcr_ & UART_MCR_OUT2) lines |= UART_MSR_DCD;
    } else if (plugged_) {
        uint8_t in = cable_->Inputs();
        if (in & kModemCts) lines |= UART_MSR_CTS;
        if (in & kModemDsr) lines |= UART_MSR_DSR;
        if (in & kModemRi) lines |= UART_MSR_RI;
        if (in & kModemDcd) lines |= UART_MSR_DCD;
    }
    uint8_t changed = lines ^ msrLines_;
    if (changed & UART_MSR_CTS) msrDelta_ |= UART_MSR_DCTS;
    if (changed & UART_MSR_DSR) msrDelta_ |= UART_MSR_DDSR;
    if ((changed & UART_MSR_RI) && !(lines & UART_MSR_RI)) msrDelta_ |= UART_MSR_TERI; // trailing edge
    if (changed & UART_MSR_DCD) msrDelta_ |= UART_MSR_DDCD;
    msrLines_ = lines;
}

// ------------------------------------------------------------------ interrupt line

// A change of an input line matters between register accesses only when it raises an
// interrupt; an idle port with modem lines then costs no polling.
bool Uart16550::WatchesModemLines() const
{
    return (ier_ & UART_IER_MSI) && (mcr_ & UART_MCR_OUT2) && !(mcr_ & UART_MCR_LOOP);
}

uint8_t Uart16550::ComputeIir() const
{
    uint8_t id = UART_IIR_NO_INT;
    const bool rxReady = FifoActive() ? rxCount_ >= trigger_ : rxCount_ > 0;
    if ((ier_ & UART_IER_RLSI) && (lsrErrors_ & (UART_LSR_OE | UART_LSR_PE | UART_LSR_FE | UART_LSR_BI)))
        id = UART_IIR_RLSI;
    else if ((ier_ & UART_IER_RDI) && rxReady)
        id = UART_IIR_RDI;
    else if ((ier_ & UART_IER_RDI) && timeoutPending_)
        id = UART_IIR_TIMEOUT;
    else if ((ier_ & UART_IER_THRI) && thrIPending_)
        id = UART_IIR_THRI;
    else if ((ier_ & UART_IER_MSI) && msrDelta_)
        id = UART_IIR_MSI;
    if (FifoActive()) id |= UART_IIR_FIFO_ON;
    else if (options_.type == UartType::Uart16550 && (fcr_ & UART_FCR_ENABLE)) id |= UART_IIR_FIFO_BIT6; // its FIFO does not work
    return id;
}

void Uart16550::UpdateIrq()
{
    // OUT2 gates the interrupt onto the bus, as on every PC serial card. In loop mode the OUT2
    // pin is held inactive, so nothing reaches the PIC although the UART's own logic works.
    bool asserted = !(ComputeIir() & UART_IIR_NO_INT) && (mcr_ & UART_MCR_OUT2) && !(mcr_ & UART_MCR_LOOP);
    if (asserted == irqOut_) return;
    irqOut_ = asserted;
    DriveSharedIrq(options_.irq, options_.portIndex, asserted);
}

bool Uart16550::CableLost() const
{
    Lock lock(m_);
    return cable_->Lost();
}

bool Uart16550::IrqAsserted() const
{
    Lock lock(m_);
    return irqOut_;
}

// ------------------------------------------------------------------ line settings

simwire::Line Uart16550::DecodeLine() const
{
    simwire::Line line;
    uint32_t divisor = static_cast<uint32_t>(dll_) | (static_cast<uint32_t>(dlm_) << 8);
    if (divisor == 0) divisor = 65536;
    uint32_t clock = (mcr_ & UART_MCR_OUT1) ? kUartFastClock : kUartClock;
    line.baud = std::max<uint32_t>(1, clock / divisor);
    line.dataBits = static_cast<uint8_t>(5 + (lcr_ & UART_LCR_WLEN));
    line.stopBits = (lcr_ & UART_LCR_STOP) ? 2 : 1; // 1.5 with 5 data bits counts as 2
    if (!(lcr_ & UART_LCR_PARITY)) {
        line.parity = 'N';
    } else if (lcr_ & UART_LCR_SPAR) {
        line.parity = (lcr_ & UART_LCR_EPAR) ? 'S' : 'M';
    } else {
        line.parity = (lcr_ & UART_LCR_EPAR) ? 'E' : 'O';
    }
    return line;
}

void Uart16550::LineChanged()
{
    line_ = DecodeLine();
    // While DLAB is set the divisor is half written: the cable hears of the settings only
    // once the program is done with them.
    if ((lcr_ & UART_LCR_DLAB) || !plugged_ || line_ == cableLine_) return;
    cableLine_ = line_;
    cable_->SetLine(line_);
}

simwire::Line Uart16550::LineSettings() const
{
    Lock lock(m_);
    return line_;
}

void Uart16550::RestoreHost()
{
    // A timed wait: it must end even if the holder never lets go.
    std::unique_lock<std::timed_mutex> lock(m_, kRestoreLockWait);
    if (!lock.owns_lock()) {
        // The holder is stuck for good and the process is ending: the device is given back
        // regardless, as a hung program must not keep the line in raw mode.
        cable_->RestoreHost();
        return;
    }
    if (plugged_ && tsrBusy_ && !options_.paced) SendUnpaced(true); // the last character still goes
    if (unflushed_) FlushLocked();
    hostRestored_ = true;
    plugged_ = false; // from here on the port behaves as unplugged
    cable_->RestoreHost();
    Publish();
}

// ------------------------------------------------------------------ the machine's loop

void Uart16550::FlushLocked()
{
    unflushed_ = false;
    cable_->Flush();
}

void Uart16550::Publish()
{
    // Polled modem lines matter between register accesses only when a change interrupts.
    if (plugged_ && cable_->NeedsPolling() && WatchesModemLines()) {
        if (pollDue_ == 0) pollDue_ = Now() + kPollingNanos;
    } else {
        pollDue_ = 0;
    }
    due_.store(plugged_ ? NextDeadline() : kForever, std::memory_order_release);
    // A paced character written last and held for the program's look goes at its pause too.
    outputPending_.store(unflushed_ || (tsrBusy_ && (!options_.paced || pacedFresh_)), std::memory_order_release);
    short events = 0;
    const int fd = plugged_ ? cable_->WaitFd(events) : -1;
    watchEvents_.store(events, std::memory_order_relaxed);
    watchFd_.store(fd, std::memory_order_release);
}

int Uart16550::WatchFd(short& events) const
{
    const int fd = watchFd_.load(std::memory_order_acquire);
    events = watchEvents_.load(std::memory_order_relaxed);
    return fd;
}

void Uart16550::Serve(short revents)
{
    bool changed = false;
    {
        Lock lock(m_);
        if (!plugged_) {
            Publish();
            return;
        }
        const int rxBefore = rxCount_, txBefore = txCount_;
        const bool tsrBefore = tsrBusy_;
        const uint8_t linesBefore = msrLines_, errorsBefore = lsrErrors_;
        if (revents != 0) cable_->Pump();
        if (pollDue_ != 0 && Now() >= pollDue_) pollDue_ = 0; // looked at now, by Service
        Service(false);
        if (unflushed_) FlushLocked();
        UpdateIrq();
        Publish();
        // A program polling the status registers wakes from its pause for what came.
        changed = rxCount_ != rxBefore || txCount_ != txBefore || tsrBusy_ != tsrBefore ||
                  msrLines_ != linesBefore || lsrErrors_ != errorsBefore;
    }
    FlushCableReports();
    if (changed) SignalEvent();
}

void Uart16550::FlushOutput()
{
    {
        Lock lock(m_);
        // A pause of the program, or the end of a handler: what it wrote goes on now, and what
        // a loop-back plug returns of it is there.
        pacedFresh_ = false;
        if (plugged_ && tsrBusy_ && !options_.paced) SendUnpaced(true);
        if (plugged_ && tsrBusy_ && options_.paced) Advance(Now());
        if (unflushed_) FlushLocked();
        Refill();
        UpdateIrq();
        Publish();
    }
    FlushCableReports();
}

} // namespace vpc
