// The multi-port serial core. Reception and transmission are both interrupt-driven: the
// handler stores every received byte and sends one queued byte per transmit interrupt.
#include "multiport/serlib.h"

#include "pcports/pcports.h"
#include "vpc/vpc.h"

#include <array>
#include <atomic>
#include <utility>

namespace {

// The FIFO switched on with both its queues cleared.
constexpr uint8_t kFcrOnAndClear = UART_FCR_ENABLE | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT;

// One writer per index: the handler advances the receive queue's write index and the
// transmit queue's read index, the main line the other two. Counts change by one atomic
// step; emptying a queue (which moves both indices) runs with interrupts disabled.
struct Queue {
    uint8_t* buffer = nullptr;
    uint16_t size = 0;
    std::atomic<uint16_t> count{0};
    std::atomic<uint16_t> write{0};
    std::atomic<uint16_t> read{0};

    void Empty() {
        read.store(write.load());
        count.store(0);
    }
    void Put(uint8_t byte) {
        uint16_t w = write.load();
        buffer[w] = byte;
        write.store(static_cast<uint16_t>((w + 1u) % size));
        count.fetch_add(1);
    }
    uint8_t Take() {
        uint16_t r = read.load();
        uint8_t byte = buffer[r];
        read.store(static_cast<uint16_t>((r + 1u) % size));
        count.fetch_sub(1);
        return byte;
    }
};

struct PortRecord {
    uint16_t number = 0;
    uint16_t base = 0; // 0: not installed
    uint16_t reg[7] = {};
    std::atomic<uint8_t> lastLsr{0}, lastMsr{0};
    Queue rx, tx;
    uint8_t ownRx[kSerDefaultQueueSize] = {};
    uint8_t ownTx[kSerDefaultQueueSize] = {};
    uint8_t irq = 0, vector = 0;
    uint32_t rate = 0;
    uint8_t dataBits = 8, stopBits = 1;
    char parity = 'N';
    uint8_t lcr = 0;
    // Flow control.
    std::atomic<bool> txAllowed{true};
    uint8_t flow = kSerFlowOff;
    uint16_t lowWater = 0, highWater = 0;
    std::atomic<uint8_t> pendingFlowChar{0}; // 0: none
    std::atomic<bool> held{false};           // we asked the far end to stop
    uint8_t handshake = 0;                   // MCR bits dropped at the high-water mark
    uint8_t xon = kSerXon, xoff = kSerXoff;
    uint8_t boardKind = 0;
    uint8_t fifoTrigger = 0; // receive trigger bits of the FIFO control register
    uint16_t status = kSerStatusGood;
    // Found at install, written back at close.
    uint8_t savedLcr = 0, savedDll = 0, savedDlm = 0, savedMcr = 0, savedIer = 0;
    std::atomic<SerHook> hooks[4] = {};
};

struct IrqRecord {
    vpc::Isr savedVector = nullptr;
    uint16_t useCount = 0;
    bool wasMasked = false;
};

struct Core {
    bool initialised = false;
    PortRecord ports[kSerPortCount];
    IrqRecord irqs[16];
    uint16_t installed = 0;
};

Core& C() {
    static Core core;
    return core;
}

// Interrupts disabled for the scope; a section inside another leaves them disabled.
class CliSection {
public:
    CliSection() : flags_(vpc::SaveFlags()) { vpc::Disable(); }
    ~CliSection() { vpc::RestoreFlags(flags_); }
    CliSection(const CliSection&) = delete;
    CliSection& operator=(const CliSection&) = delete;

private:
    vpc::Flags flags_;
};

uint8_t In(const PortRecord& p, uint16_t reg) { return vpc::In(p.reg[reg]); }
void Out(const PortRecord& p, uint16_t reg, uint8_t v) { vpc::Out(p.reg[reg], v); }


PortRecord* Valid(uint16_t port) {
    Core& c = C();
    if (port >= kSerPortCount || !c.initialised || c.ports[port].base == 0) return nullptr;
    return &c.ports[port];
}

void CallHook(PortRecord& p, SerHookKind kind) {
    if (SerHook h = p.hooks[kind].load()) h(p.number);
}

// Interrupt side ------------------------------------------------------------------------------

void ServiceReceive(PortRecord& p) {
    for (;;) {
        const uint8_t lsr = In(p, UART_LSR);
        p.lastLsr.store(lsr);
        if (!(lsr & UART_LSR_DR)) return;
        const uint8_t byte = In(p, UART_RBR);
        if (p.flow == kSerFlowXonXoff && (byte == p.xon || byte == p.xoff)) {
            const bool resume = byte == p.xon;
            p.txAllowed.store(resume);
            if (resume) Out(p, UART_IER, static_cast<uint8_t>(In(p, UART_IER) | UART_IER_THRI));
            continue;
        }
        // A full queue keeps what it has: the byte is lost rather than overwriting unread ones.
        if (p.rx.count.load() >= p.rx.size) continue;
        p.rx.Put(byte);
        if (p.flow != kSerFlowOff && !p.held.load() && p.rx.count.load() >= p.highWater) {
            p.held.store(true);
            if (p.flow == kSerFlowXonXoff) {
                p.pendingFlowChar.store(p.xoff);
                Out(p, UART_IER, static_cast<uint8_t>(In(p, UART_IER) | UART_IER_THRI));
            } else {
                Out(p, UART_MCR, static_cast<uint8_t>(In(p, UART_MCR) & ~p.handshake));
            }
        }
        CallHook(p, kSerHookReceive);
    }
}

void ServiceTransmit(PortRecord& p) {
    const uint8_t lsr = In(p, UART_LSR);
    p.lastLsr.store(lsr);
    if (lsr & UART_LSR_THRE) {
        if (uint8_t flowChar = p.pendingFlowChar.exchange(0)) {
            Out(p, UART_THR, flowChar);
            return;
        }
        const bool ctsOk = p.flow != kSerFlowRts || (p.lastMsr.load() & UART_MSR_CTS);
        if (p.txAllowed.load() && ctsOk && p.tx.count.load() > 0) {
            Out(p, UART_THR, p.tx.Take());
            return;
        }
    }
    if (p.tx.count.load() == 0) CallHook(p, kSerHookTransmitEmpty);
    // Nothing to send now: the next queued byte (or XON) enables the interrupt again.
    Out(p, UART_IER, static_cast<uint8_t>(In(p, UART_IER) & ~UART_IER_THRI));
}

void Service(uint16_t number) {
    PortRecord& p = C().ports[number];
    if (p.base != 0) {
        // Until the UART has nothing left to ask: the PIC sees edges, and a line left high
        // would never interrupt again.
        for (;;) {
            const uint8_t iir = In(p, UART_IIR);
            if (iir & UART_IIR_NO_INT) break;
            switch ((iir >> 1) & 3) {
            case 0:
                p.lastMsr.store(In(p, UART_MSR));
                CallHook(p, kSerHookModemStatus);
                break;
            case 1: ServiceTransmit(p); break;
            case 2: ServiceReceive(p); break;
            default:
                p.lastLsr.store(In(p, UART_LSR));
                CallHook(p, kSerHookLineStatus);
                break;
            }
        }
    }
    if (p.irq >= 8) vpc::Out(PIC_SLAVE_CMD, PIC_EOI);
    vpc::Out(PIC_MASTER_CMD, PIC_EOI);
}

template <uint16_t N> void Entry() { Service(N); }

template <size_t... I> constexpr auto MakeEntries(std::index_sequence<I...>) {
    return std::array<vpc::Isr, sizeof...(I)>{&Entry<static_cast<uint16_t>(I)>...};
}
constexpr auto kEntries = MakeEntries(std::make_index_sequence<kSerPortCount>{});

bool BoardKindServes(uint8_t kind, uint16_t port) {
    return kind == 0 && (port <= 9 || (port >= 32 && port <= 35));
}

void ClearRecord(PortRecord& p) {
    p.base = 0;
    p.rate = 0;
    p.rx.buffer = p.tx.buffer = nullptr;
    p.rx.size = p.tx.size = 0;
    p.rx.count.store(0);
    p.tx.count.store(0);
    p.rx.read.store(0);
    p.rx.write.store(0);
    p.tx.read.store(0);
    p.tx.write.store(0);
    for (auto& h : p.hooks) h.store(nullptr);
    p.pendingFlowChar.store(0);
    p.held.store(false);
    p.txAllowed.store(true);
    p.flow = kSerFlowOff;
}

void Initialise() {
    Core& c = C();
    for (uint16_t i = 0; i < kSerPortCount; ++i) {
        ClearRecord(c.ports[i]);
        c.ports[i].number = i;
        c.ports[i].status = kSerStatusGood;
    }
    for (IrqRecord& r : c.irqs) r = IrqRecord{};
    c.installed = 0;
    c.initialised = true;
}

void UseOwnBuffers(PortRecord& p) {
    p.rx.buffer = p.ownRx;
    p.rx.size = kSerDefaultQueueSize;
    p.tx.buffer = p.ownTx;
    p.tx.size = kSerDefaultQueueSize;
    p.rx.Empty();
    p.tx.Empty();
    p.highWater = static_cast<uint16_t>(p.rx.size * 9 / 10);
    p.lowWater = static_cast<uint16_t>(p.rx.size / 4);
}

} // namespace

void SerInstall(uint16_t port, uint16_t base, uint8_t irq, uint8_t vector, uint8_t boardKind) {
    Core& c = C();
    if (!c.initialised) Initialise();
    if (port >= kSerPortCount) return;
    PortRecord& p = c.ports[port];
    if (p.base != 0) {
        p.status = kSerStatusInstalled;
        return;
    }
    if (boardKind != 0) {
        p.status = kSerStatusBadBoard;
        return;
    }
    if (!BoardKindServes(boardKind, port)) {
        p.status = kSerStatusBadPort;
        return;
    }
    if (base == 0) {
        p.status = kSerStatusBadBase;
        return;
    }
    if (irq > 15) {
        p.status = kSerStatusBadIrq;
        return;
    }

    ClearRecord(p);
    p.status = kSerStatusGood;
    for (uint16_t r = 0; r < 7; ++r) p.reg[r] = static_cast<uint16_t>(base + r);
    p.xon = kSerXon;
    p.xoff = kSerXoff;
    p.irq = irq;
    p.vector = vector;
    p.boardKind = boardKind;
    p.handshake = UART_MCR_RTS;

    CliSection cli;
    IrqRecord& ir = c.irqs[irq];
    if (ir.useCount++ == 0) {
        ir.savedVector = vpc::GetVector(vector);
        ir.wasMasked = (vpc::In(PicImrOf(irq)) & PicBitOf(irq)) != 0;
    }
    const uint8_t lcr = In(p, UART_LCR);
    p.savedLcr = lcr;
    p.savedMcr = In(p, UART_MCR);
    Out(p, UART_LCR, static_cast<uint8_t>(lcr | UART_LCR_DLAB));
    p.savedDll = In(p, UART_DLL);
    p.savedDlm = In(p, UART_DLM);
    Out(p, UART_LCR, static_cast<uint8_t>(lcr & ~UART_LCR_DLAB));
    p.savedIer = In(p, UART_IER);
    Out(p, UART_LCR, lcr);
    p.base = base;
    UseOwnBuffers(p);
    ++c.installed;
}

uint16_t SerTakeStatus(uint16_t port) {
    if (port >= kSerPortCount || !C().initialised) return kSerStatusBadPort;
    return std::exchange(C().ports[port].status, kSerStatusGood);
}

bool SerValid(uint16_t port) { return Valid(port) != nullptr; }

int16_t SerSetLine(uint16_t port, uint32_t rate, uint8_t dataBits, uint8_t stopBits, char parity, uint8_t flow) {
    PortRecord* p = Valid(port);
    if (!p) return -1;
    if (rate == 0 || rate > kSerClock || kSerClock / rate > 0xFFFF) return -2;
    const uint16_t divisor = static_cast<uint16_t>(kSerClock / rate);

    uint8_t lcr = 0;
    switch (parity >= 'a' && parity <= 'z' ? parity - ('a' - 'A') : parity) {
    case 'E': lcr = UART_LCR_PARITY | UART_LCR_EPAR; break;
    case 'O': lcr = UART_LCR_PARITY; break;
    case 'M': lcr = UART_LCR_PARITY | UART_LCR_SPAR; break;
    case 'S': lcr = UART_LCR_PARITY | UART_LCR_EPAR | UART_LCR_SPAR; break;
    default: lcr = 0x00; break;
    }
    lcr = static_cast<uint8_t>(lcr | (dataBits >= 5 && dataBits <= 8 ? dataBits - 5 : UART_LCR_WLEN8));
    if (stopBits != 1) lcr = static_cast<uint8_t>(lcr | UART_LCR_STOP);

    CliSection cli; // the handler must not read the divisor latch for data
    const bool fifoWasOn = (In(*p, UART_IIR) & UART_IIR_FIFO_ON) != 0;
    p->rate = rate;
    p->dataBits = dataBits;
    p->stopBits = stopBits;
    p->parity = parity;
    p->lcr = lcr;
    p->flow = flow;
    p->txAllowed.store(true);
    p->held.store(false);
    p->pendingFlowChar.store(0);
    vpc::SetVector(p->vector, kEntries[port]);
    Out(*p, UART_LCR, UART_LCR_DLAB);
    Out(*p, UART_DLL, static_cast<uint8_t>(divisor & 0xFF));
    Out(*p, UART_DLM, static_cast<uint8_t>(divisor >> 8));
    Out(*p, UART_LCR, lcr);
    Out(*p, UART_MCR, UART_MCR_OUT2);
    (void)In(*p, UART_IIR);
    p->lastLsr.store(In(*p, UART_LSR));
    p->lastMsr.store(In(*p, UART_MSR));
    (void)In(*p, UART_RBR);
    Out(*p, UART_IER, UART_IER_RDI);
    const uint16_t imr = PicImrOf(p->irq);
    vpc::Out(imr, static_cast<uint8_t>(vpc::In(imr) & ~PicBitOf(p->irq)));
    if (fifoWasOn) Out(*p, UART_FCR, static_cast<uint8_t>((p->fifoTrigger & UART_FCR_TRIGGER) | kFcrOnAndClear));
    return 0;
}

void SerSetBuffers(uint16_t port, uint8_t* rxBuffer, uint16_t rxSize, uint8_t* txBuffer, uint16_t txSize) {
    PortRecord* p = Valid(port);
    if (!p) return;
    CliSection cli;
    UseOwnBuffers(*p);
    if (rxBuffer && rxSize) {
        p->rx.buffer = rxBuffer;
        p->rx.size = rxSize;
    }
    if (txBuffer && txSize) {
        p->tx.buffer = txBuffer;
        p->tx.size = txSize;
    }
    p->rx.Empty();
    p->tx.Empty();
    p->highWater = static_cast<uint16_t>(p->rx.size * 9u / 10u);
    p->lowWater = static_cast<uint16_t>(p->rx.size / 4u);
}

void SerClose(uint16_t port) {
    PortRecord* p = Valid(port);
    if (!p) return;
    Core& c = C();
    --c.installed;
    {
        CliSection cli;
        UseOwnBuffers(*p);
        IrqRecord& ir = c.irqs[p->irq];
        if (ir.useCount > 0 && --ir.useCount == 0) {
            vpc::SetVector(p->vector, ir.savedVector);
            if (ir.wasMasked) {
                const uint16_t imr = PicImrOf(p->irq);
                vpc::Out(imr, static_cast<uint8_t>(vpc::In(imr) | PicBitOf(p->irq)));
            }
        }
        Out(*p, UART_LCR, static_cast<uint8_t>(p->savedLcr & ~UART_LCR_DLAB));
        Out(*p, UART_IER, p->savedIer);
        Out(*p, UART_LCR, static_cast<uint8_t>(p->savedLcr | UART_LCR_DLAB));
        Out(*p, UART_DLL, p->savedDll);
        Out(*p, UART_DLM, p->savedDlm);
        Out(*p, UART_LCR, p->savedLcr);
        Out(*p, UART_MCR, p->savedMcr);
    }
    ClearRecord(*p);
}

int SerQueueByte(uint16_t port, uint8_t byte) {
    PortRecord* p = Valid(port);
    if (!p) return 0;
    CliSection cli;
    if (p->tx.count.load() >= p->tx.size) return 0;
    p->tx.Put(byte);
    Out(*p, UART_IER, static_cast<uint8_t>(In(*p, UART_IER) | UART_IER_THRI));
    return 1;
}

void SerSendDirect(uint16_t port, uint8_t byte) {
    PortRecord* p = Valid(port);
    if (!p) return;
    while (!(In(*p, UART_LSR) & UART_LSR_THRE)) {
    }
    Out(*p, UART_THR, byte);
}

int SerTakeByte(uint16_t port, uint8_t* byte) {
    PortRecord* p = Valid(port);
    if (!p) return 0;
    // A receive hook may empty the queue inside the handler: take with interrupts disabled.
    CliSection cli;
    if (p->rx.count.load() == 0) return 0;
    *byte = p->rx.Take();
    if (p->flow != kSerFlowOff && p->held.load() && p->rx.count.load() <= p->lowWater) {
        p->held.store(false);
        if (p->flow == kSerFlowXonXoff) {
            p->pendingFlowChar.store(p->xon);
            Out(*p, UART_IER, static_cast<uint8_t>(In(*p, UART_IER) | UART_IER_THRI));
        } else {
            Out(*p, UART_MCR, static_cast<uint8_t>(In(*p, UART_MCR) | p->handshake));
        }
    }
    return 1;
}

uint16_t SerCount(uint16_t port, SerQueue queue) {
    PortRecord* p = Valid(port);
    if (!p) return 0;
    return (queue == kSerReceive ? p->rx : p->tx).count.load();
}

uint16_t SerSize(uint16_t port, SerQueue queue) {
    PortRecord* p = Valid(port);
    if (!p) return 0;
    return (queue == kSerReceive ? p->rx : p->tx).size;
}

void SerFlush(uint16_t port, SerQueue queue) {
    PortRecord* p = Valid(port);
    if (!p) return;
    CliSection cli;
    (queue == kSerReceive ? p->rx : p->tx).Empty();
}

void SerStartTransmit(uint16_t port) {
    PortRecord* p = Valid(port);
    if (!p) return;
    CliSection cli;
    if (p->tx.count.load() > 0) Out(*p, UART_IER, static_cast<uint8_t>(In(*p, UART_IER) | UART_IER_THRI));
}

void SerSetHook(uint16_t port, SerHookKind kind, SerHook hook) {
    PortRecord* p = Valid(port);
    if (!p || kind > kSerHookTransmitEmpty) return;
    CliSection cli;
    p->hooks[kind].store(hook);
}

void SerSetReceiveHandler(uint16_t port, SerHook hook) { SerSetHook(port, kSerHookReceive, hook); }

namespace {
void SetMcrBit(uint16_t port, uint8_t bit, bool on) {
    PortRecord* p = Valid(port);
    if (!p) return;
    CliSection cli;
    const uint8_t mcr = In(*p, UART_MCR);
    Out(*p, UART_MCR, static_cast<uint8_t>(on ? mcr | bit : mcr & ~bit));
}
} // namespace

void SerSetDtr(uint16_t port, bool on) { SetMcrBit(port, UART_MCR_DTR, on); }
void SerSetRts(uint16_t port, bool on) { SetMcrBit(port, UART_MCR_RTS, on); }

uint8_t SerLineStatus(uint16_t port) {
    PortRecord* p = Valid(port);
    return p ? p->lastLsr.load() : 0;
}

uint8_t SerModemStatus(uint16_t port) {
    PortRecord* p = Valid(port);
    return p ? p->lastMsr.load() : 0;
}

uint16_t SerInstalledCount() { return C().initialised ? C().installed : 0; }

uint16_t SerBase(uint16_t port) {
    PortRecord* p = Valid(port);
    return p ? p->base : 0;
}

uint32_t SerTicks() { return vpc::BiosTicks(); }

void SerReset() {
    Initialise();
    C().initialised = false;
}
