// The UART driver of the update link and the trace port: polled transmission,
// interrupt-driven reception into one ring buffer per IRQ.
#include "serial/uart.h"

#include "pcports/pcports.h"
#include "progstate/progstate.h"
#include "vpc/vpc.h"

#include <atomic>

namespace {

// The driver's reading of LSR and IIR: THRE or bit 3 for room to send, as it has always
// tested; the interrupt id in bits 0 to 2, so that a FIFO time-out reads as received data.
constexpr uint8_t kLsrTxReady = UART_LSR_THRE | UART_LSR_FE;
constexpr uint8_t kIirIdBits = 0x07;

constexpr uint16_t kRingSize = 2048;
// Quiet line: this many character times without a byte, and never less than the floor, which
// covers a USB adapter's latency timer (16 ms by default on FTDI chips: a block may arrive in
// pieces that far apart) and a sender's scheduling hiccup; a block still coming when the NAK
// goes out would be answered by one more copy than the PC asked for. A sender that keeps
// going is given the line time of the longest frame (N = 255) and the quiet time after it.
constexpr uint32_t kQuietChars = 3;
constexpr uint32_t kQuietFloorMs = 40;
constexpr uint32_t kLongestFrameChars = 255 + 5;
constexpr uint32_t kFifoDrainLimit = 16;

struct PortConstants {
    uint16_t base;
    uint8_t vector;
    uint8_t picMask; // ANDed into the PIC mask to let the IRQ through
    uint8_t channel;
};

// COM1/COM3 and COM2/COM4 share an IRQ and with it a receive channel.
constexpr PortConstants ConstantsFor(const ComPortWiring& w) {
    return {w.base, IrqVector(w.irq), static_cast<uint8_t>(~PicBitOf(w.irq)),
            static_cast<uint8_t>(w.irq == kComPorts[0].irq ? 0 : 1)};
}
constexpr PortConstants kPorts[kComPortCount] = {ConstantsFor(kComPorts[0]), ConstantsFor(kComPorts[1]),
                                                 ConstantsFor(kComPorts[2]), ConstantsFor(kComPorts[3])};

struct PortState {
    PortConstants c = kPorts[0];
    uint8_t savedLcr = 0, savedMcr = 0, savedDll = 0, savedDlm = 0, savedIer = 0, savedPic = 0;
    vpc::Isr savedVector = nullptr;
    std::atomic<uint16_t> open{0};
};

// One writer per field: the handler writes `write`, the bytes and `overflow`; the main line
// writes `read` (ComOpen and ComFlushInput write both with interrupts disabled).
struct Channel {
    uint8_t buffer[kRingSize] = {};
    std::atomic<uint16_t> write{0};
    std::atomic<uint16_t> read{0};
    std::atomic<uint16_t> overflow{0};
};

struct DriverState {
    PortState ports[4];
    Channel channels[2];
};

DriverState& State() {
    static DriverState state;
    return state;
}

// An index outside COM1..COM4 is driven as COM1.
const PortConstants& ConstantsOf(uint16_t port) { return kPorts[port < 4 ? port : 0]; }
PortState& PortOf(uint16_t port) { return State().ports[port < 4 ? port : 0]; }
Channel& ChannelOf(uint16_t port) { return State().channels[ConstantsOf(port).channel]; }

uint8_t ReadReg(uint16_t base, uint16_t reg) { return vpc::In(static_cast<uint16_t>(base + reg)); }
void WriteReg(uint16_t base, uint16_t reg, uint8_t value) { vpc::Out(static_cast<uint16_t>(base + reg), value); }

void SetLcrBits(uint16_t base, uint8_t bits) {
    WriteReg(base, UART_LCR, static_cast<uint8_t>(ReadReg(base, UART_LCR) | bits));
}
void ClearLcrBits(uint16_t base, uint8_t bits) {
    WriteReg(base, UART_LCR, static_cast<uint8_t>(ReadReg(base, UART_LCR) & ~bits));
}

void SetMcrBit(uint16_t port, uint8_t bit, uint16_t on) {
    uint16_t base = ConstantsOf(port).base;
    uint8_t mcr = ReadReg(base, UART_MCR);
    mcr = on ? static_cast<uint8_t>(mcr | bit) : static_cast<uint8_t>(mcr & ~bit);
    WriteReg(base, UART_MCR, mcr);
}

// The divisor is one byte and DLM always 0; DLAB is set once more right before DLL is written.
void WriteDivisor(uint16_t base, uint8_t divisor) {
    SetLcrBits(base, UART_LCR_DLAB);
    WriteReg(base, UART_DLM, 0);
    SetLcrBits(base, UART_LCR_DLAB);
    WriteReg(base, UART_DLL, divisor);
    ClearLcrBits(base, UART_LCR_DLAB);
}

uint8_t FramingLcr(uint8_t framing) {
    switch (framing) {
    case kFramingEven: return UART_LCR_WLEN8 | UART_LCR_PARITY | UART_LCR_EPAR;
    case kFramingOdd: return UART_LCR_WLEN8 | UART_LCR_PARITY;
    case kFramingMark: return UART_LCR_WLEN8 | UART_LCR_PARITY | UART_LCR_SPAR;
    case kFramingSpace: return UART_LCR_WLEN8 | UART_LCR_PARITY | UART_LCR_EPAR | UART_LCR_SPAR;
    default: return UART_LCR_WLEN8;
    }
}

uint16_t Advance(uint16_t index) { return static_cast<uint16_t>((index + 1) % kRingSize); }

// One byte per interrupt; the own IRQ stays masked meanwhile so that others are served.
void ReceiveInterrupt(uint16_t port) {
    const PortConstants& c = ConstantsOf(port);
    Channel& ch = State().channels[c.channel];

    vpc::Disable();
    vpc::Out(PIC_MASTER_IMR, static_cast<uint8_t>(vpc::In(PIC_MASTER_IMR) | static_cast<uint8_t>(~c.picMask)));
    vpc::Enable();

    uint8_t iir = ReadReg(c.base, UART_IIR);
    uint8_t byte = ReadReg(c.base, UART_RBR);
    if ((iir & kIirIdBits) == UART_IIR_RDI) {
        uint16_t w = ch.write.load();
        uint16_t next = Advance(w);
        if (next == ch.read.load()) {
            ch.overflow.store(static_cast<uint16_t>(ch.overflow.load() + 1));
        } else {
            ch.buffer[w] = byte;
            ch.write.store(next);
        }
    }

    vpc::Disable();
    vpc::Out(PIC_MASTER_CMD, PIC_EOI);
    vpc::Out(PIC_MASTER_IMR, static_cast<uint8_t>(vpc::In(PIC_MASTER_IMR) & c.picMask));
    vpc::Enable();
}

void ReceiveCom1() { ReceiveInterrupt(0); }
void ReceiveCom2() { ReceiveInterrupt(1); }
void ReceiveCom3() { ReceiveInterrupt(2); }
void ReceiveCom4() { ReceiveInterrupt(3); }

constexpr vpc::Isr kHandlers[4] = {ReceiveCom1, ReceiveCom2, ReceiveCom3, ReceiveCom4};

// Main line: the oldest byte, or COM_NO_DATA / COM_OVERFLOW.
int16_t TakeByte(Channel& ch) {
    if (ch.overflow.load() != 0) return COM_OVERFLOW;
    uint16_t r = ch.read.load();
    if (r == ch.write.load()) return COM_NO_DATA;
    uint8_t byte = ch.buffer[r];
    ch.read.store(Advance(r));
    return byte;
}

} // namespace

uint16_t ComPortIndex(uint16_t com) { return (com >= 1 && com <= 4) ? static_cast<uint16_t>(com - 1) : com; }

uint16_t ComPortPresent(uint16_t port) {
    uint16_t base = ConstantsOf(port).base;
    if (base == 0) return 0;
    for (uint16_t offset = 0; offset <= 6; offset += 2)
        if (vpc::BiosPeekWord(offset) == base) return 1;
    return 0;
}

uint16_t ComCombinationInvalid(uint16_t updateCom, uint16_t traceCom, uint16_t traceMode) {
    bool serialTrace = traceMode == 2;
    if (serialTrace && updateCom == traceCom) return 1;
    if (updateCom == 0 || traceCom == 0 || updateCom > 4 || traceCom > 4) return 1;
    // COM1/COM3 and COM2/COM4 share an IRQ and with it a receive channel.
    if ((updateCom == 1 && traceCom == 3) || (updateCom == 3 && traceCom == 1) ||
        (updateCom == 2 && traceCom == 4))
        return 1;
    if (serialTrace && updateCom == 4 && traceCom == 2) return 1;
    return 0;
}

void ComOpen(uint16_t port, uint8_t divisor, uint8_t framing, uint16_t fastClock) {
    PortState& p = PortOf(port);
    p.c = ConstantsOf(port);
    const uint16_t base = p.c.base;

    p.savedLcr = ReadReg(base, UART_LCR);
    p.savedMcr = ReadReg(base, UART_MCR);
    SetLcrBits(base, UART_LCR_DLAB);
    p.savedDll = ReadReg(base, UART_DLL);
    p.savedDlm = ReadReg(base, UART_DLM);
    ClearLcrBits(base, UART_LCR_DLAB);
    p.savedIer = ReadReg(base, UART_IER);
    vpc::Disable();
    p.savedPic = vpc::In(PIC_MASTER_IMR);
    vpc::Enable();

    p.savedVector = vpc::GetVector(p.c.vector);
    vpc::SetVector(p.c.vector, kHandlers[port < 4 ? port : 0]);

    if (UartDetectType(base) == 4) UartFifoOff(base);

    WriteReg(base, UART_LCR, FramingLcr(framing));
    WriteDivisor(base, divisor);
    (void)ReadReg(base, UART_MSR);
    WriteReg(base, UART_MCR, fastClock == 1 ? static_cast<uint8_t>(UART_MCR_OUT2 | UART_MCR_OUT1) : UART_MCR_OUT2);

    ClearLcrBits(base, UART_LCR_DLAB);
    (void)ReadReg(base, UART_RBR);
    (void)ReadReg(base, UART_LSR);
    (void)ReadReg(base, UART_IIR);
    (void)ReadReg(base, UART_MSR);
    WriteReg(base, UART_IER, UART_IER_RDI);

    // A handler of the other port on this channel could run meanwhile: both indices with
    // interrupts disabled.
    Channel& ch = State().channels[p.c.channel];
    vpc::Disable();
    ch.write.store(0);
    ch.read.store(0);
    ch.overflow.store(0);
    vpc::Enable();

    vpc::Disable();
    vpc::Out(PIC_MASTER_IMR, static_cast<uint8_t>(vpc::In(PIC_MASTER_IMR) & p.c.picMask));
    vpc::Enable();

    p.open.store(1);
}

void ComClose(uint16_t port) {
    PortState& p = PortOf(port);
    // Nothing was saved for a port that is not open; writing that back would unmask every IRQ.
    if (!p.open.load()) return;
    const uint16_t base = p.c.base;

    vpc::Disable();
    vpc::Out(PIC_MASTER_IMR, p.savedPic);
    vpc::Enable();

    ClearLcrBits(base, UART_LCR_DLAB);
    WriteReg(base, UART_IER, p.savedIer);
    SetLcrBits(base, UART_LCR_DLAB);
    WriteReg(base, UART_DLL, p.savedDll);
    WriteReg(base, UART_DLM, p.savedDlm);
    WriteReg(base, UART_LCR, p.savedLcr);
    WriteReg(base, UART_MCR, p.savedMcr);

    vpc::SetVector(p.c.vector, p.savedVector);
    p.open.store(0);
}

uint16_t ComIsOpen(uint16_t port) { return PortOf(port).open.load(); }

void ComSetDivisor(uint16_t port, uint8_t divisor) {
    // While DLAB is set the handler would read the divisor latch instead of the received byte,
    // and the UART's request would stay up without a new edge for the PIC: reception would stop.
    const vpc::Flags flags = vpc::SaveFlags();
    vpc::Disable();
    WriteDivisor(ConstantsOf(port).base, divisor);
    vpc::RestoreFlags(flags);
}

void ComSetDtr(uint16_t port, uint16_t on) { SetMcrBit(port, UART_MCR_DTR, on); }
void ComSetRts(uint16_t port, uint16_t on) { SetMcrBit(port, UART_MCR_RTS, on); }
void ComSetOut1(uint16_t port, uint16_t on) { SetMcrBit(port, UART_MCR_OUT1, on); }

void ComPutByte(uint16_t port, uint8_t byte) {
    uint16_t base = ConstantsOf(port).base;
    while ((ReadReg(base, UART_LSR) & kLsrTxReady) == 0) {
    }
    WriteReg(base, UART_THR, byte);
}

int16_t ComGetByte(uint16_t port) { return TakeByte(ChannelOf(port)); }

uint16_t ComCableLost(uint16_t port) { return vpc::CableLost(ConstantsOf(port).base) ? 1 : 0; }

int16_t ComGetByteTimeout(uint16_t port, uint16_t seconds) {
    Channel& ch = ChannelOf(port);
    if (ch.overflow.load() != 0) return COM_OVERFLOW;
    // Whole seconds on both sides: a time-out of n seconds lasts between n - 1 and n.
    uint32_t deadline = seconds + vpc::ClockMs() / 1000;
    for (;;) {
        uint32_t now = vpc::ClockMs() / 1000;
        int16_t byte = TakeByte(ch);
        if (byte != COM_NO_DATA) return byte;
        if (now >= deadline) return COM_NO_DATA;
    }
}

void ComFlushInput(uint16_t port) {
    Channel& ch = ChannelOf(port);
    vpc::Disable();
    ch.read.store(ch.write.load());
    vpc::Enable();
}

uint32_t ComCharMicros(uint16_t port) {
    const uint16_t base = ConstantsOf(port).base;
    // The divisor latch shares its address with RBR: no handler may read meanwhile.
    const vpc::Flags flags = vpc::SaveFlags();
    vpc::Disable();
    const uint8_t lcr = ReadReg(base, UART_LCR);
    WriteReg(base, UART_LCR, static_cast<uint8_t>(lcr | UART_LCR_DLAB));
    uint32_t divisor = ReadReg(base, UART_DLL) | static_cast<uint32_t>(ReadReg(base, UART_DLM)) << 8;
    WriteReg(base, UART_LCR, lcr);
    const uint8_t mcr = ReadReg(base, UART_MCR);
    vpc::RestoreFlags(flags);
    if (divisor == 0) divisor = 65536;
    const uint32_t clock = (mcr & UART_MCR_OUT1) ? kUartFastClock : kUartClock;
    const uint32_t bits = 1u + (5u + (lcr & UART_LCR_WLEN)) + ((lcr & UART_LCR_PARITY) ? 1u : 0u) +
                          ((lcr & UART_LCR_STOP) ? 2u : 1u);
    return static_cast<uint32_t>((static_cast<uint64_t>(bits) * divisor * 1000000u + clock - 1) / clock);
}

uint32_t ComQuietMs(uint16_t port) {
    const uint32_t ms = (kQuietChars * ComCharMicros(port) + 999) / 1000;
    return ms > kQuietFloorMs ? ms : kQuietFloorMs;
}

uint16_t ComAwaitQuietInput(uint16_t port) {
    Channel& ch = ChannelOf(port);
    const uint32_t quietMs = ComQuietMs(port);
    const uint32_t limitMs = (kLongestFrameChars * ComCharMicros(port) + 999) / 1000 + quietMs;
    const uint32_t start = vpc::ClockMs();
    uint32_t last = start;
    uint16_t dropped = 0;
    for (;;) {
        const int16_t byte = TakeByte(ch);
        const uint32_t now = vpc::ClockMs();
        if (byte == COM_OVERFLOW) break; // nothing more comes through until the port is reopened
        if (byte != COM_NO_DATA) {
            if (dropped < 0xFFFF) ++dropped;
            last = now;
        } else if (now - last > quietMs) {
            break; // a whole quiet time of the millisecond clock has passed
        }
        if (now - start > limitMs) break;
    }
    ComFlushInput(port);
    return dropped;
}

uint16_t ComCheckBootBox(uint16_t port) {
    uint16_t base = ConstantsOf(port).base;
    uint8_t msr = ReadReg(base, UART_MSR);
    uint8_t mcr = ReadReg(base, UART_MCR);

    WriteReg(base, UART_MSR, static_cast<uint8_t>(msr & ~UART_MSR_CTS));
    ComSetRts(port, 0);
    ComSetRts(port, 1);

    // A trace cable ties CTS to RTS; the boot box leaves CTS low.
    uint32_t end = vpc::ClockMs() / 1000 + 1;
    bool cts = false;
    for (;;) {
        uint32_t now = vpc::ClockMs() / 1000;
        cts = (ReadReg(base, UART_MSR) & UART_MSR_CTS) != 0;
        if (now >= end || cts) break;
    }

    (void)ReadReg(base, UART_MSR);
    WriteReg(base, UART_MCR, mcr);
    WriteReg(base, UART_MSR, msr);
    return cts ? 0 : 1;
}

uint16_t UartDetectType(uint16_t base) {
    uint8_t scratch = ReadReg(base, UART_SCR);
    WriteReg(base, UART_SCR, 0x55);
    if (ReadReg(base, UART_SCR) != 0x55) return 1;
    WriteReg(base, UART_SCR, 0xAA);
    if (ReadReg(base, UART_SCR) != 0xAA) return 1;
    WriteReg(base, UART_SCR, scratch);

    WriteReg(base, UART_FCR, 0);
    if (ReadReg(base, UART_IIR) & UART_IIR_FIFO_ON) return 0;

    WriteReg(base, UART_FCR, UART_FCR_ENABLE);
    uint8_t iir = ReadReg(base, UART_IIR);
    if ((iir & UART_IIR_FIFO_BIT6) == 0) return 2;
    if (iir & UART_IIR_FIFO_BIT7) return 4;
    return 3;
}

void UartFifoOff(uint16_t base) {
    WriteReg(base, UART_FCR, UART_FCR_ENABLE);
    uint8_t iir = ReadReg(base, UART_IIR);
    if ((iir & UART_IIR_FIFO_ON) != UART_IIR_FIFO_ON) return;
    WriteReg(base, UART_FCR, 0);
    for (uint32_t i = 0; i < kFifoDrainLimit && (ReadReg(base, UART_LSR) & UART_LSR_DR); ++i)
        (void)ReadReg(base, UART_RBR);
}

void UartDriverReset() {
    DriverState& s = State();
    for (PortState& p : s.ports) {
        p.c = kPorts[0];
        p.savedLcr = p.savedMcr = p.savedDll = p.savedDlm = p.savedIer = p.savedPic = 0;
        p.savedVector = nullptr;
        p.open.store(0);
    }
    for (Channel& ch : s.channels) {
        ch.write.store(0);
        ch.read.store(0);
        ch.overflow.store(0);
    }
}
const StateResetEntry kStateReset(&UartDriverReset);
