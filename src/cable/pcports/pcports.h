// The PC's serial and interrupt hardware as the port bus shows it, with the datasheets' names:
// the 8250/16450/16550 UART, the four COM ports as the BIOS sets them up, and the 8259 pair.
// The program's drivers program the parts by these numbers and the virtual PC models them by
// the same ones.
#pragma once

#include <cstdint>

// ---- UART: register offsets from the base address.
inline constexpr uint16_t UART_RBR = 0, UART_THR = 0, UART_DLL = 0; // DLL while LCR.DLAB
inline constexpr uint16_t UART_IER = 1, UART_DLM = 1;
inline constexpr uint16_t UART_IIR = 2, UART_FCR = 2;
inline constexpr uint16_t UART_LCR = 3, UART_MCR = 4, UART_LSR = 5, UART_MSR = 6, UART_SCR = 7;
inline constexpr uint16_t UART_REGISTER_COUNT = 8;

inline constexpr uint8_t UART_IER_RDI = 0x01, UART_IER_THRI = 0x02, UART_IER_RLSI = 0x04,
                         UART_IER_MSI = 0x08;
inline constexpr uint8_t UART_IIR_NO_INT = 0x01, UART_IIR_MSI = 0x00, UART_IIR_THRI = 0x02,
                         UART_IIR_RDI = 0x04, UART_IIR_RLSI = 0x06, UART_IIR_TIMEOUT = 0x0C,
                         UART_IIR_ID = 0x0F;
// IIR bits 6 and 7 with the FIFO switched on: both on a 16550A, bit 6 alone on a 16550 whose
// FIFO does not work, neither on the older parts.
inline constexpr uint8_t UART_IIR_FIFO_BIT6 = 0x40, UART_IIR_FIFO_BIT7 = 0x80, UART_IIR_FIFO_ON = 0xC0;
inline constexpr uint8_t UART_FCR_ENABLE = 0x01, UART_FCR_CLEAR_RCVR = 0x02,
                         UART_FCR_CLEAR_XMIT = 0x04, UART_FCR_TRIGGER = 0xC0;
inline constexpr uint8_t UART_LCR_WLEN = 0x03, UART_LCR_STOP = 0x04, UART_LCR_PARITY = 0x08,
                         UART_LCR_EPAR = 0x10, UART_LCR_SPAR = 0x20, UART_LCR_SBC = 0x40,
                         UART_LCR_DLAB = 0x80;
inline constexpr uint8_t UART_LCR_WLEN8 = 0x03; // 8 data bits (WLEN counts from 5)
inline constexpr uint8_t UART_MCR_DTR = 0x01, UART_MCR_RTS = 0x02, UART_MCR_OUT1 = 0x04,
                         UART_MCR_OUT2 = 0x08, UART_MCR_LOOP = 0x10;
inline constexpr uint8_t UART_LSR_DR = 0x01, UART_LSR_OE = 0x02, UART_LSR_PE = 0x04,
                         UART_LSR_FE = 0x08, UART_LSR_BI = 0x10, UART_LSR_THRE = 0x20,
                         UART_LSR_TEMT = 0x40, UART_LSR_FIFOE = 0x80;
inline constexpr uint8_t UART_MSR_DCTS = 0x01, UART_MSR_DDSR = 0x02, UART_MSR_TERI = 0x04,
                         UART_MSR_DDCD = 0x08, UART_MSR_CTS = 0x10, UART_MSR_DSR = 0x20,
                         UART_MSR_RI = 0x40, UART_MSR_DCD = 0x80;

// Baud clocks: the standard 1.8432 MHz crystal, and the special card's fast clock behind OUT1.
inline constexpr uint32_t kUartClock = 115200;
inline constexpr uint32_t kUartFastClock = 406000;

// ---- COM1 to COM4 at the addresses and IRQs the BIOS gives them; COM1/COM3 and COM2/COM4
// share an IRQ.
struct ComPortWiring {
    uint16_t base;
    uint8_t irq;
};
inline constexpr int kComPortCount = 4;
inline constexpr ComPortWiring kComPorts[kComPortCount] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

// ---- The 8259 pair: the slave cascades into IRQ 2 of the master.
inline constexpr uint16_t PIC_MASTER_CMD = 0x20, PIC_MASTER_IMR = 0x21;
inline constexpr uint16_t PIC_SLAVE_CMD = 0xA0, PIC_SLAVE_IMR = 0xA1;
inline constexpr uint8_t PIC_EOI = 0x20; // OCW2: non-specific end of interrupt
// The vectors the BIOS gives the IRQs: 08h to 0Fh on the master, 70h to 77h on the slave.
inline constexpr uint8_t PIC_MASTER_VECTORS = 0x08, PIC_SLAVE_VECTORS = 0x70;
inline constexpr uint8_t IrqVector(uint8_t irq) {
    return static_cast<uint8_t>(irq < 8 ? PIC_MASTER_VECTORS + irq : PIC_SLAVE_VECTORS + (irq - 8));
}
inline constexpr uint16_t PicImrOf(uint8_t irq) { return irq < 8 ? PIC_MASTER_IMR : PIC_SLAVE_IMR; }
inline constexpr uint8_t PicBitOf(uint8_t irq) { return static_cast<uint8_t>(1u << (irq & 7)); }
