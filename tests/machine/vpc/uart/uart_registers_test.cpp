// The UART's registers, driven as the program drives them, against a cable the test holds.
#include "fake_cable.h"
#include "vpc/machine.h"
#include "vpc/uart16550.h"
#include "vpc/vpc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <thread>

using namespace vpc;
using vpctest::FakeCable;
using vpctest::FakeCableState;

namespace {

constexpr uint16_t kBase = 0x3F8;

// Only the environment changes here; both callers follow it with ResetForTests.
void NoComPorts()
{
    for (const char* name : {"TAVO_COM1", "TAVO_COM2", "TAVO_COM3", "TAVO_COM4"}) ::setenv(name, "none", 1);
}

// Tests a Uart16550 built directly on a FakeCable, at the base and IRQ of COM1. The machine's own
// ports are set to "none" first, so that this UART is the one at that address.
class UartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NoComPorts();
        ResetForTests();
        Make();
    }
    void TearDown() override { uart.reset(); }

    // Builds a fresh UART and a fresh cable state, which table tests use to start each case
    // without leftover characters, errors or line changes. The old UART goes before its successor
    // is built on the same base and IRQ. Pointers into the old cable state must not be kept across
    // a call.
    void Make(UartType type = UartType::Uart16550A, bool paced = false)
    {
        uart.reset();
        cable = std::make_shared<FakeCableState>();
        Uart16550::Options options;
        options.base = kBase;
        options.irq = 4;
        options.type = type;
        options.paced = paced;
        uart = std::make_unique<Uart16550>(options, std::make_unique<FakeCable>(cable));
    }
    // These take a register offset and go straight to the UART object. They hide the port
    // functions of the same name, so a test that wants the PIC has to write vpc::In with a full
    // port address.
    uint8_t In(uint16_t reg) { return uart->Read(static_cast<uint16_t>(kBase + reg)); }
    void Out(uint16_t reg, uint8_t value) { uart->Write(static_cast<uint16_t>(kBase + reg), value); }
    // As the program's drivers do it: DLAB set, DLM, DLL, DLAB cleared.
    void SetDivisor(uint16_t divisor)
    {
        uint8_t lcr = In(UART_LCR);
        Out(UART_LCR, lcr | UART_LCR_DLAB);
        // Between this write and the next the latch mixes the new high byte with the old low byte.
        // The saved LCR brings back the frame format at the end.
        Out(UART_DLM, static_cast<uint8_t>(divisor >> 8));
        Out(UART_DLL, static_cast<uint8_t>(divisor & 0xFF));
        Out(UART_LCR, lcr & ~UART_LCR_DLAB);
    }

    // Shared with the FakeCable inside the UART, so the test sees what was sent even though the
    // UART owns the cable object.
    std::shared_ptr<FakeCableState> cable;
    std::unique_ptr<Uart16550> uart;
};

// ------------------------------------------------------------------ divisor latch and line

TEST_F(UartTest, DlabSwitchesOffsetsZeroAndOneToTheDivisorLatch)
{
    Out(UART_IER, 0xFF);
    Out(UART_LCR, 0x83);
    Out(UART_DLL, 0x34);
    Out(UART_DLM, 0x12);
    EXPECT_EQ(In(UART_DLL), 0x34);
    EXPECT_EQ(In(UART_DLM), 0x12);
    Out(UART_LCR, 0x03);
    EXPECT_EQ(In(UART_IER), 0x0F) << "IER keeps its low four bits and was not overwritten by DLM";
    // 0x1234 is 4660, and 115200 / 4660 is cut to 24 baud.
    EXPECT_EQ(uart->LineSettings().baud, 115200u / 0x1234);
    Out(UART_LCR, 0x83);
    EXPECT_EQ(In(UART_DLL), 0x34) << "the divisor survives the THR/IER accesses in between";
}

TEST_F(UartTest, LineSettingsFollowDivisorClockAndLcr)
{
    // LCR bits 0 and 1 give the word length, bit 2 the second stop bit, bit 3 turns parity on, bit
    // 4 makes it even and bit 5 makes it fixed. So 0x1B is 8E1, 0x2B is mark and 0x3B is space.
    // The rate is the clock over the divisor, 115200 / 12 = 9600; with OUT1 set the clock is
    // 406000, so divisor 4 gives 101500. Divisor 0 gives 115200 / 65536, cut to 1.
    struct Case {
        uint8_t lcr;
        uint16_t divisor;
        bool out1;
        simwire::Line line;
    } cases[] = {
        {0x03, 12, false, {9600, 8, 'N', 1}},
        {0x1B, 1, false, {115200, 8, 'E', 1}},
        {0x0B, 2, false, {57600, 8, 'O', 1}},
        {0x2B, 1, false, {115200, 8, 'M', 1}},
        {0x3B, 1, false, {115200, 8, 'S', 1}},
        {0x07, 3, false, {38400, 8, 'N', 2}},
        {0x02, 12, false, {9600, 7, 'N', 1}},
        {0x00, 12, false, {9600, 5, 'N', 1}},
        {0x03, 0, false, {1, 8, 'N', 1}}, // divisor 0 counts as 65536
        {0x1B, 1, true, {406000, 8, 'E', 1}},
        {0x1B, 2, true, {203000, 8, 'E', 1}},
        {0x03, 4, true, {101500, 8, 'N', 1}},
    };
    for (const Case& c : cases) {
        Out(UART_LCR, c.lcr);
        // SetDivisor reads LCR and writes it back, so the format set just before survives.
        SetDivisor(c.divisor);
        Out(UART_MCR, c.out1 ? UART_MCR_OUT1 : 0);
        EXPECT_EQ(simwire::Describe(uart->LineSettings()), simwire::Describe(c.line))
            << "LCR " << int(c.lcr) << " divisor " << c.divisor << " OUT1 " << c.out1;
    }
}

TEST_F(UartTest, CableHearsOnlyCompleteSettings)
{
    SetDivisor(0x0180); // 300 baud
    SetDivisor(0x0001); // on the way DLM = 0 with the old DLL: 900 baud for a moment
    Out(UART_MCR, UART_MCR_OUT1);
    // The list is walked in place, hence the lock. No register may be touched while it is held:
    // the UART would call into FakeCable, which takes the same mutex.
    std::lock_guard<std::mutex> lock(cable->m);
    ASSERT_FALSE(cable->lines.empty());
    for (const simwire::Line& line : cable->lines) EXPECT_NE(line.baud, 115200u / 0x80) << "half-written divisor";
    EXPECT_EQ(cable->lines.back().baud, kUartFastClock);
}

// ------------------------------------------------------------------ interrupt identification

TEST_F(UartTest, IirReportsTheHighestPrioritySource)
{
    // The low IIR bits rank the causes: 0x06 line status, 0x04 received data, 0x02 THRE, 0x00
    // modem status, and 0x01 for none. A cause counts only if its IER bit is set, so with IER 0x08
    // a waiting character does not hide the modem change.
    struct Case {
        const char* name;
        uint8_t ier;
        bool rxChar, rxError, ctsChange;
        uint8_t iir;
    } cases[] = {
        {"nothing enabled", 0x00, true, true, true, 0x01},
        {"line status before all", 0x0F, true, true, true, 0x06},
        {"received data before THRE and modem", 0x0B, true, false, true, 0x04},
        {"an error without RLSI is just data", 0x03, true, true, false, 0x04},
        {"THRE before modem status", 0x0A, false, false, true, 0x02},
        {"modem status last", 0x08, true, true, true, 0x00},
        {"modem status needs a change", 0x08, false, false, false, 0x01},
        {"received data needs a character", 0x01, false, false, true, 0x01},
    };
    for (const Case& c : cases) {
        Make();
        if (c.rxChar) cable->Offer(0x41, false, c.rxError);
        if (c.ctsChange) cable->SetInputs(kModemCts);
        Out(UART_MCR, UART_MCR_OUT2);
        Out(UART_IER, c.ier);
        EXPECT_EQ(In(UART_IIR), c.iir) << c.name;
        // Bit 0 of IIR is clear while an interrupt is pending. In the THRE row the IIR read has
        // already acknowledged THRE, yet the line stays asserted because the CTS change is still
        // unserved.
        EXPECT_EQ(uart->IrqAsserted(), (c.iir & UART_IIR_NO_INT) == 0) << c.name;
    }
}

TEST_F(UartTest, ServingEachSourceUncoversTheNext)
{
    cable->Offer(0x5A, false, true);
    cable->SetInputs(kModemDsr);
    Out(UART_MCR, UART_MCR_OUT2);
    Out(UART_IER, 0x0F);
    EXPECT_EQ(In(UART_IIR), 0x06);
    // Reading LSR clears the framing error but leaves the character, so received data is the next
    // cause.
    EXPECT_EQ(In(UART_LSR) & (UART_LSR_FE | UART_LSR_DR), UART_LSR_FE | UART_LSR_DR);
    EXPECT_EQ(In(UART_IIR), 0x04);
    EXPECT_EQ(In(UART_RBR), 0x5A);
    EXPECT_EQ(In(UART_IIR), 0x02) << "THRE, acknowledged by this read";
    EXPECT_EQ(In(UART_IIR), 0x00);
    // Reading MSR clears the change bits, which takes away the last cause.
    EXPECT_EQ(In(UART_MSR) & UART_MSR_DDSR, UART_MSR_DDSR);
    EXPECT_EQ(In(UART_IIR), 0x01);
    EXPECT_FALSE(uart->IrqAsserted());
}

TEST_F(UartTest, ThreInterruptComesWithEnablingAndWithEveryEmptiedThr)
{
    Out(UART_MCR, UART_MCR_OUT2);
    Out(UART_IER, UART_IER_THRI);
    EXPECT_EQ(In(UART_IIR), UART_IIR_THRI);
    EXPECT_EQ(In(UART_IIR), UART_IIR_NO_INT);
    Out(UART_THR, 'x');
    EXPECT_EQ(In(UART_IIR), UART_IIR_THRI) << "the character left, THR is empty again";
    Out(UART_THR, 'y');
    // Turning THRI off and on again with THR empty raises the interrupt anew, though no further
    // character was written.
    Out(UART_IER, 0);
    Out(UART_IER, UART_IER_THRI);
    EXPECT_EQ(In(UART_IIR), UART_IIR_THRI);
    Out(UART_IER, 0);
    EXPECT_EQ(In(UART_IIR), UART_IIR_NO_INT);
    EXPECT_EQ(cable->Sent(), (std::vector<uint8_t>{'x', 'y'}));
}

// ------------------------------------------------------------------ modem lines

TEST_F(UartTest, MsrDeltasRecordChangesUntilRead)
{
    // Each row builds on the inputs of the row before. Going from CTS alone to DSR and DCD sets
    // three change bits, because CTS falling counts as much as the other two rising.
    struct Step {
        uint8_t inputs;
        uint8_t msr;
    } steps[] = {
        {kModemCts, UART_MSR_CTS | UART_MSR_DCTS},
        {kModemCts, UART_MSR_CTS},
        {kModemCts | kModemRi, UART_MSR_CTS | UART_MSR_RI}, // RI rising: no TERI
        {kModemCts, UART_MSR_CTS | UART_MSR_TERI},          // RI trailing edge
        {kModemDsr | kModemDcd, UART_MSR_DSR | UART_MSR_DCD | UART_MSR_DCTS | UART_MSR_DDSR | UART_MSR_DDCD},
        {0, UART_MSR_DDSR | UART_MSR_DDCD},
    };
    // Drops any change bits left from the start, so the first row sees only its own change.
    In(UART_MSR);
    for (const Step& s : steps) {
        cable->SetInputs(s.inputs);
        EXPECT_EQ(In(UART_MSR), s.msr) << "inputs " << int(s.inputs);
    }
}

// A polled line change raises the modem-status interrupt by itself, without a register
// access, once the program asks for that interrupt (the machine's loop then polls).
TEST_F(UartTest, PolledInputLinesInterruptWithoutARegisterAccess)
{
    cable->polling = true;
    Out(UART_MCR, UART_MCR_OUT2);
    EXPECT_EQ(In(UART_MSR), 0);
    Out(UART_IER, UART_IER_MSI);
    cable->SetInputs(kModemDsr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Only IrqAsserted is called in this loop, so a register read cannot be what picks up the new
    // line state.
    while (!uart->IrqAsserted() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(uart->IrqAsserted());
    EXPECT_EQ(In(UART_IIR), UART_IIR_MSI);
    EXPECT_EQ(In(UART_MSR), UART_MSR_DSR | UART_MSR_DDSR);
    EXPECT_FALSE(uart->IrqAsserted());
}

TEST_F(UartTest, Out2GatesTheInterruptOntoThePic)
{
    Out(UART_IER, UART_IER_RDI);
    cable->Offer('a');
    // Offer merely queues the character at the cable; this access gives the UART the occasion to
    // take it.
    In(UART_LSR);
    EXPECT_FALSE(uart->IrqAsserted()) << "OUT2 clear";
    // Port 0x20 reads the PIC's request register, where bit 4 stands for IRQ 4.
    EXPECT_EQ(vpc::In(0x20) & 0x10, 0) << "no request at IRQ 4";
    Out(UART_MCR, UART_MCR_OUT2);
    EXPECT_TRUE(uart->IrqAsserted());
    EXPECT_EQ(vpc::In(0x20) & 0x10, 0x10) << "the PIC latched the request";
    Out(UART_MCR, UART_MCR_OUT2 | UART_MCR_LOOP);
    EXPECT_FALSE(uart->IrqAsserted()) << "loop mode holds the OUT2 pin inactive";
    Out(UART_MCR, UART_MCR_OUT2);
    EXPECT_TRUE(uart->IrqAsserted());
    In(UART_RBR);
    EXPECT_FALSE(uart->IrqAsserted());
}

TEST_F(UartTest, LoopModeJoinsOutputsToInputsAndTxToRx)
{
    cable->SetInputs(kModemCts | kModemDsr | kModemRi | kModemDcd);
    Out(UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
    EXPECT_EQ(In(UART_MSR) & 0xF0, 0xF0) << "outside loop mode the cable's lines show";
    // All four cable inputs are still active, so the 0x00 in the first row proves they are cut
    // off. After that RTS appears as CTS, DTR as DSR, OUT1 as RI and OUT2 as DCD.
    struct Case {
        uint8_t mcr, lines;
    } cases[] = {
        {UART_MCR_LOOP, 0x00},
        {UART_MCR_LOOP | UART_MCR_RTS, UART_MSR_CTS},
        {UART_MCR_LOOP | UART_MCR_DTR, UART_MSR_DSR},
        {UART_MCR_LOOP | UART_MCR_OUT1, UART_MSR_RI},
        {UART_MCR_LOOP | UART_MCR_OUT2, UART_MSR_DCD},
    };
    for (const Case& c : cases) {
        Out(UART_MCR, c.mcr);
        EXPECT_EQ(In(UART_MSR) & 0xF0, c.lines) << "MCR " << int(c.mcr);
    }
    {
        // The block ends the lock before the next register access, which may need the same mutex.
        std::lock_guard<std::mutex> lock(cable->m);
        EXPECT_EQ(cable->outputs, 0) << "in loop mode DTR and RTS are held off at the connector";
    }
    Out(UART_THR, 'L');
    EXPECT_EQ(In(UART_LSR) & UART_LSR_DR, UART_LSR_DR);
    EXPECT_EQ(In(UART_RBR), 'L');
    // The FIFO is off, so there is room for one received character and the second overruns the
    // first.
    Out(UART_THR, '1');
    Out(UART_THR, '2');
    EXPECT_EQ(In(UART_LSR) & UART_LSR_OE, UART_LSR_OE) << "RBR not read in time";
    EXPECT_EQ(In(UART_RBR), '2') << "the new character overwrote the unread one";
    EXPECT_TRUE(cable->Sent().empty()) << "nothing reached the cable";
}

// ------------------------------------------------------------------ FIFO

TEST_F(UartTest, FifoInterruptsAtTheTriggerLevelAndAfterTheTimeOut)
{
    Out(UART_FCR, 0x41); // FIFO on, trigger 4
    Out(UART_IER, UART_IER_RDI);
    for (uint8_t b : {1, 2, 3}) cable->Offer(b);
    // The top two bits of IIR report the FIFO as on, so "no interrupt" reads 0xC1, received data
    // 0xC4 and the time-out 0xCC.
    EXPECT_EQ(In(UART_IIR), 0xC1) << "3 characters are below the trigger level";
    cable->Offer(4);
    EXPECT_EQ(In(UART_IIR), 0xC4);
    for (int b = 1; b <= 4; ++b) EXPECT_EQ(In(UART_RBR), b);
    EXPECT_EQ(In(UART_LSR) & UART_LSR_DR, 0);
    cable->Offer(5);
    // Lets the UART take the 5 from the cable, so that it is already in the FIFO when the wait
    // starts.
    In(UART_LSR);
    // Four character times at 9600 baud are about 4 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(In(UART_IIR), 0xCC);
    EXPECT_EQ(In(UART_RBR), 5);
    EXPECT_EQ(In(UART_IIR), 0xC1);
}

TEST_F(UartTest, ReceiverTakesOnlyWhatItHasRoomFor)
{
    struct Case {
        bool fifo;
        size_t left;
    } cases[] = {{false, 99}, {true, 84}}; // RBR holds one character, the FIFO sixteen
    for (const Case& c : cases) {
        Make();
        if (c.fifo) Out(UART_FCR, 0x01);
        for (int i = 0; i < 100; ++i) cable->Offer(static_cast<uint8_t>(i));
        // One access fills the receiver: of 100 characters 1 goes into RBR or 16 into the FIFO,
        // leaving 99 or 84 at the cable.
        In(UART_LSR);
        EXPECT_EQ(cable->Waiting(), c.left) << "FIFO " << c.fifo;
        for (int i = 0; i < 100; ++i) {
            // Each RBR read makes room and this LSR read must find the next character ready. OE
            // has to stay clear throughout, because characters without room wait at the cable
            // instead of overrunning.
            uint8_t lsr = In(UART_LSR);
            ASSERT_EQ(lsr & (UART_LSR_DR | UART_LSR_OE), UART_LSR_DR) << "character " << i;
            ASSERT_EQ(In(UART_RBR), i);
        }
    }
}

TEST_F(UartTest, ErrorsShowWithTheirCharacterAtTheHeadOfTheFifo)
{
    Out(UART_FCR, 0x01);
    cable->Offer('a');
    cable->Offer('b', true, false);
    // The bad character is second in the queue: FIFOE already tells of an error somewhere in the
    // FIFO, while PE stays clear until 'b' reaches the head.
    EXPECT_EQ(In(UART_LSR), UART_LSR_DR | UART_LSR_THRE | UART_LSR_TEMT | UART_LSR_FIFOE);
    EXPECT_EQ(In(UART_RBR), 'a');
    EXPECT_EQ(In(UART_LSR) & (UART_LSR_PE | UART_LSR_FIFOE), UART_LSR_PE | UART_LSR_FIFOE);
    EXPECT_EQ(In(UART_RBR), 'b');
    EXPECT_EQ(In(UART_LSR), UART_LSR_THRE | UART_LSR_TEMT);
}

// ------------------------------------------------------------------ transmission

// Without line time a character is still not at the far end in the instant it is written (an
// answer to it could otherwise be back before the program's next step): it leaves at the
// program's next look at the port or pause, or, left alone, soon after by itself.
TEST_F(UartTest, UnpacedCharacterLeavesAtTheProgramsNextLookOrPause)
{
    struct Case {
        const char* what;
        std::function<void()> look;
    };
    // The lambdas capture the fixture, not the UART, since Make replaces the UART in every pass.
    const Case cases[] = {
        {"LSR read", [this] {
             EXPECT_EQ(In(UART_LSR) & (UART_LSR_THRE | UART_LSR_TEMT), UART_LSR_THRE | UART_LSR_TEMT);
         }},
        {"IIR read", [this] { (void)In(UART_IIR); }},
        {"next THR write", [this] { Out(UART_THR, 'b'); }},
        {"pause", [this] { uart->FlushOutput(); }},
        {"left alone", [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        (void)In(UART_IER); // plugged in before the write
        Out(UART_THR, 'a');
        EXPECT_TRUE(cable->Sent().empty()) << "gone at the write itself";
        c.look();
        // Waits at least a second if nothing arrives. The "left alone" case needs the wait, as
        // nothing in it touches the port.
        for (int i = 0; i < 200 && cable->Sent().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(cable->Sent().empty());
        // Only the first byte is compared, because the "next THR write" case may have sent its 'b'
        // as well.
        EXPECT_EQ(cable->Sent().front(), 'a');
    }
}

// Paced, the character written last is at the far end once its line time is over and the
// program has looked at the port again (or paused, or left it alone a while): a program kept
// from running between its write and its look on a loaded machine must not find the answer to
// that character already there, as a PC's program never would.
TEST_F(UartTest, PacedCharacterWrittenLastWaitsForItsLineTimeAndTheProgramsLook)
{
    struct Case {
        const char* what;
        std::function<void()> look;
    };
    const Case cases[] = {
        {"LSR read", [this] { (void)In(UART_LSR); }},
        {"pause", [this] { uart->FlushOutput(); }},
        {"left alone", [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make(UartType::Uart16550A, true);
        SetDivisor(12); // 9600 8N1: about 1 ms a character
        // Taken before the write, so the measured time is never shorter than the character's real
        // age and the 40 ms check errs towards skipping.
        const auto written = std::chrono::steady_clock::now();
        Out(UART_THR, 'a');
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // its line time ten times over
        // Kept from running past the hold, the test cannot tell a held character from a freed one.
        const bool within = std::chrono::steady_clock::now() - written < std::chrono::milliseconds(40);
        if (within) {
            EXPECT_TRUE(cable->Sent().empty()) << "gone before the program looked";
        }
        c.look();
        for (int i = 0; i < 200 && cable->Sent().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(cable->Sent(), std::vector<uint8_t>{'a'});
    }
}

TEST_F(UartTest, PacedCharactersTakeTheirLineTime)
{
    Make(UartType::Uart16550A, true);
    SetDivisor(12); // 9600 8N1: about 1 ms a character
    constexpr int kCount = 30;
    uint64_t start = VirtualNanos();
    for (int i = 0; i < kCount; ++i) {
        // THRE allows the next character while the previous one may still be on the line.
        while (!(In(UART_LSR) & UART_LSR_THRE)) {
        }
        Out(UART_THR, static_cast<uint8_t>('A' + i));
    }
    // TEMT also waits for the character being shifted out; stopping at THRE would leave the last
    // line time out of the measurement.
    while (!(In(UART_LSR) & UART_LSR_TEMT)) {
    }
    uint64_t elapsed = VirtualNanos() - start;
    uint64_t lineTime = kCount * simwire::CharNanos(simwire::Line{9600, 8, 'N', 1});
    // 8N1 is ten bits with start and stop, about 1.04 ms, so 30 characters take some 31 ms and at
    // least 28 ms must pass. There is no upper bound, as a loaded machine may be slower.
    EXPECT_GE(elapsed, lineTime * 9 / 10);
    std::vector<uint8_t> sent = cable->Sent();
    ASSERT_EQ(sent.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(sent[i], 'A' + i);
}

// ------------------------------------------------------------------ chip types

// The program's detection, as its UART driver runs it.
int DetectType(uint16_t base)
{
    uint8_t saved = vpc::In(base + 7);
    // 0x55 and 0xAA are complements, so every scratch bit has to hold both a 0 and a 1.
    vpc::Out(base + 7, 0x55);
    if (vpc::In(base + 7) != 0x55) return 1;
    vpc::Out(base + 7, 0xAA);
    if (vpc::In(base + 7) != 0xAA) return 1;
    vpc::Out(base + 7, saved);
    // Offset 2 is FCR when written and IIR when read, so the effect of switching the FIFO shows in
    // the top bits read back.
    vpc::Out(base + 2, 0);
    if (vpc::In(base + 2) & 0xC0) return 0;
    vpc::Out(base + 2, 1);
    uint8_t iir = vpc::In(base + 2);
    // 0x40 is tested first: clear means 2, set without 0x80 means 3, and both set mean 4.
    if (!(iir & 0x40)) return 2;
    if (iir & 0x80) return 4;
    return 3;
}

TEST(UartTypes, DetectionFindsTheConfiguredChip)
{
    struct Case {
        const char* variable;
        int type;
    } cases[] = {
        {"unplugged,type=8250", 1},
        {"unplugged,type=16450", 2},
        {"unplugged,type=16550", 3},
        {"unplugged,type=16550a", 4},
        {"unplugged", 4},
    };
    for (const Case& c : cases) {
        NoComPorts();
        ::setenv("TAVO_COM2", c.variable, 1);
        // The reset comes after the variables are set, so the machine is rebuilt with the chip
        // named in this row. The last row names no type and must give the same answer as 16550a.
        ResetForTests();
        EXPECT_EQ(DetectType(0x2F8), c.type) << c.variable;
    }
    // Leaves no configured port behind for tests that run later in the same process.
    NoComPorts();
    ResetForTests();
}

} // namespace
