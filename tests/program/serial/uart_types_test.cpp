// Type detection on each chip the virtual PC can fit, and the FIFO that the open leaves off.
#include "pcports/pcports.h"
#include "progstate/progstate.h"
#include "serial/uart.h"
#include "vpc/vpc.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr uint8_t kFifoBits = 0xC0;

uint16_t Base(int port) { return kComPorts[port].base; }

class TypesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TAVO_COM1", "unplugged,type=8250", 1);
        setenv("TAVO_COM2", "unplugged,type=16450", 1);
        setenv("TAVO_COM3", "unplugged,type=16550", 1);
        setenv("TAVO_COM4", "unplugged,type=16550A", 1);
        static char name[] = "test_uart_types";
        static char* argv[] = {name, nullptr};
        vpc::Boot(1, argv);
    }
};
::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TypesEnvironment);

class UartTypes : public ::testing::Test {
protected:
    void SetUp() override { ResetProgramState(); }
};

TEST_F(UartTypes, EachChipIsRecognised) {
    const uint16_t expected[4] = {1, 2, 3, 4};
    for (int port = 0; port < 4; ++port) {
        EXPECT_EQ(UartDetectType(Base(port)), expected[port]) << "COM" << port + 1;
        vpc::Out(static_cast<uint16_t>(Base(port) + UART_IIR), 0); // FIFO off again
    }
}

TEST_F(UartTypes, DetectionKeepsTheScratchRegister) {
    vpc::Out(Base(1) + 7, 0x3C);
    UartDetectType(Base(1));
    EXPECT_EQ(vpc::In(Base(1) + 7), 0x3C);
}

TEST_F(UartTypes, OpenTurnsAWorkingFifoOff) {
    vpc::Out(Base(3) + UART_IIR, 0x01); // left on by someone else
    ASSERT_EQ(vpc::In(Base(3) + UART_IIR) & kFifoBits, kFifoBits);
    ComOpen(3, 1, kFramingNone, 0);
    EXPECT_EQ(vpc::In(Base(3) + UART_IIR) & kFifoBits, 0) << "one byte per interrupt needs the FIFO off";
    ComClose(3);
}

// A chip that shows FIFO bits although its FIFO was switched off.
class OddUart : public vpc::PortDevice {
public:
    uint8_t Read(uint16_t port) override {
        if ((port & 7) == 7) return scratch_;
        if ((port & 7) == UART_IIR) return 0xC1;
        return 0;
    }
    void Write(uint16_t port, uint8_t value) override {
        if ((port & 7) == 7) scratch_ = value;
    }

private:
    uint8_t scratch_ = 0;
};

TEST_F(UartTypes, FifoBitsWithTheFifoOffAreOdd) {
    constexpr uint16_t kSpare = 0x3E0; // no port of the PC there
    OddUart odd;
    vpc::MapPorts(kSpare, 8, &odd);
    EXPECT_EQ(UartDetectType(kSpare), 0);
    vpc::UnmapPorts(kSpare, 8);
}

} // namespace
