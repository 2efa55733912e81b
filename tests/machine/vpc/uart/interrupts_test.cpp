// Characters carried by interrupt handlers of both kinds the program has: one byte per
// interrupt, and a handler that loops over IIR and feeds the transmitter from THRE interrupts.
#include "vpc/machine.h"
#include "vpc/uart16550.h"
#include "vpc/vpc.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace vpc;

namespace {

constexpr uint16_t kBase = 0x3F8;
constexpr uint8_t kVector = 0x0C; // IRQ 4
constexpr uint8_t kIrqMask = 0x10;

// Filled by the handler and read back by the test; rxCount is both the next free slot and the
// signal the test waits on.
std::array<uint8_t, 8192> rxRing;
std::atomic<size_t> rxCount{0};
std::vector<uint8_t> txQueue;
std::atomic<size_t> txNext{0};

void Store(uint8_t b)
{
    // The byte goes in before the count moves, so whoever sees the new count finds the byte
    // stored. The count goes on past a full ring, so surplus characters still show as a wrong
    // total.
    size_t n = rxCount.load();
    if (n < rxRing.size()) rxRing[n] = b;
    rxCount.store(n + 1);
}

// Reads IIR, then RBR whatever the cause; one byte per interrupt.
void OneBytePerInterrupt()
{
    // IRQ 4 stays masked at the PIC until the end-of-interrupt command (0x20 to port 0x20) has
    // gone out.
    Out(0x21, In(0x21) | kIrqMask);
    uint8_t iir = In(kBase + UART_IIR);
    uint8_t b = In(kBase + UART_RBR);
    if ((iir & 0x07) == UART_IIR_RDI) Store(b);
    Out(0x20, 0x20);
    Out(0x21, In(0x21) & ~kIrqMask);
}

// Serves every cause until IIR shows none; drains the receiver, one byte per THRE interrupt.
void LoopOverIir()
{
    for (;;) {
        uint8_t iir = In(kBase + UART_IIR);
        if (iir & UART_IIR_NO_INT) break;
        // Bits 1 and 2 name the cause: 0x02 gives 1 and 0x04 gives 2. The FIFO time-out 0xCC also
        // gives 2, since its extra bits are masked away.
        switch ((iir >> 1) & 3) {
        case 0:
            In(kBase + UART_MSR);
            break;
        case 1:
            if (txNext < txQueue.size()) {
                // txNext moves only if THRE is set; otherwise the same byte is tried on a later
                // interrupt.
                if (In(kBase + UART_LSR) & UART_LSR_THRE) Out(kBase + UART_THR, txQueue[txNext++]);
            } else {
                // With nothing left to send, the THRE source is switched off, while the receive
                // interrupt stays enabled.
                Out(kBase + UART_IER, In(kBase + UART_IER) & ~UART_IER_THRI);
            }
            break;
        case 2:
            while (In(kBase + UART_LSR) & UART_LSR_DR) Store(In(kBase + UART_RBR));
            break;
        default:
            In(kBase + UART_LSR);
            break;
        }
    }
    Out(0x20, 0x20);
}

TEST(UartInterrupts, HandlersReceiveEveryCharacter)
{
    struct Case {
        const char* cable;
        Isr handler;
        uint8_t fcr;
        bool txByInterrupt;
    } cases[] = {
        {"loop", OneBytePerInterrupt, 0x00, false},
        {"loop", LoopOverIir, 0x81, true},           // FIFO, trigger 8: the time-out takes the rest
        {"loop,pace", LoopOverIir, 0x01, true},      // THRE comes from the loop at the character's line time
        {"loop,pace", OneBytePerInterrupt, 0x00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cable);
        for (const char* name : {"TAVO_COM2", "TAVO_COM3", "TAVO_COM4"}) ::setenv(name, "none", 1);
        ::setenv("TAVO_COM1", c.cable, 1);
        ResetForTests();
        rxCount = 0;
        txQueue.clear();
        // 13 is odd, so the values run through all 256 bytes before repeating (1, 14, 27, ...),
        // and a lost or swapped neighbour shows in the comparison.
        for (int i = 0; i < 700; ++i) txQueue.push_back(static_cast<uint8_t>(i * 13 + 1));
        txNext = 0;

        SetVector(kVector, c.handler);
        Out(0x21, In(0x21) & ~kIrqMask);
        Out(kBase + UART_LCR, 0x80);
        Out(kBase + UART_DLL, 1); // 115200
        Out(kBase + UART_DLM, 0);
        Out(kBase + UART_LCR, 0x03);
        Out(kBase + UART_FCR, c.fcr);
        Out(kBase + UART_MCR, UART_MCR_OUT2 | UART_MCR_RTS | UART_MCR_DTR);
        In(kBase + UART_RBR);
        In(kBase + UART_IIR);
        Out(kBase + UART_IER, UART_IER_RDI);
        if (c.txByInterrupt) {
            // Enabling THRI with THR empty is itself an interrupt cause, and that starts the
            // transmission.
            Disable();
            Out(kBase + UART_IER, UART_IER_RDI | UART_IER_THRI);
            Enable();
        } else {
            for (uint8_t b : txQueue) {
                while (!(In(kBase + UART_LSR) & UART_LSR_THRE)) {
                }
                Out(kBase + UART_THR, b);
            }
        }
        // A lost character ends in the failed count below instead of an endless wait.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rxCount < txQueue.size() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Disable();
        Out(kBase + UART_IER, 0);
        Out(0x21, In(0x21) | kIrqMask);
        Enable();
        ASSERT_EQ(rxCount.load(), txQueue.size());
        EXPECT_EQ(std::vector<uint8_t>(rxRing.begin(), rxRing.begin() + static_cast<long>(txQueue.size())), txQueue);
    }
    ::setenv("TAVO_COM1", "none", 1);
    ResetForTests();
}

} // namespace
