// The UART driver against the virtual PC's UARTs: what open and close leave behind, the
// receive channels, the time-outs, the boot-box test and the line settings on the cable.
#include "fd_capture.h"
#include "link_fixture.h"

#include "console/serialtrace.h"
#include "console/trace.h"

namespace linktest {
namespace {

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LinkMachine(kUartPorts));

// The handler another program had on IRQ 4: acknowledges only.
void ForeignHandler() { vpc::Out(0x20, 0x20); }

constexpr uint16_t LCR = 3, MCR = 4, IER = 1, DLL = 0, DLM = 1;
constexpr uint8_t kDlab = 0x80;

struct Registers {
    uint8_t lcr, mcr, ier, dll, dlm;
    bool operator==(const Registers&) const = default;
};

Registers ReadRegisters(uint16_t port) {
    Registers r{};
    r.lcr = Reg(port, LCR);
    r.mcr = Reg(port, MCR);
    SetReg(port, LCR, static_cast<uint8_t>(r.lcr | kDlab));
    r.dll = Reg(port, DLL);
    r.dlm = Reg(port, DLM);
    SetReg(port, LCR, static_cast<uint8_t>(r.lcr & ~kDlab));
    r.ier = Reg(port, IER);
    SetReg(port, LCR, r.lcr);
    return r;
}

// What another program left on the port: 7O2 at divisor 0x0130, no OUT2 so that its
// interrupt enable reaches no PIC.
void WriteForeignRegisters(uint16_t port) {
    SetReg(port, LCR, kDlab);
    SetReg(port, DLL, 0x30);
    SetReg(port, DLM, 0x01);
    SetReg(port, LCR, 0x0E);
    SetReg(port, IER, 0x0A);
    SetReg(port, MCR, 0x01);
}

std::ostream& operator<<(std::ostream& os, const Registers& r) {
    return os << "LCR " << int(r.lcr) << " MCR " << int(r.mcr) << " IER " << int(r.ier) << " DLL " << int(r.dll)
              << " DLM " << int(r.dlm);
}

using OpenClose = LinkTest;

TEST_F(OpenClose, OpenProgramsThePortAndCloseRestoresWhatWasThere) {
    WriteForeignRegisters(kLoopPort);
    const Registers before = ReadRegisters(kLoopPort);
    vpc::SetVector(0x0C, ForeignHandler);
    vpc::Out(PIC_MASTER_IMR, 0xBC);

    ComOpen(kLoopPort, 12, kFramingOdd, 0);
    EXPECT_EQ(ComIsOpen(kLoopPort), 1);
    const Registers open = ReadRegisters(kLoopPort);
    EXPECT_EQ(open.lcr, 0x0B);
    EXPECT_EQ(open.mcr, 0x08) << "OUT2 only: DTR and RTS stay off";
    EXPECT_EQ(open.ier, 0x01);
    EXPECT_EQ(open.dll, 12);
    EXPECT_EQ(open.dlm, 0);
    EXPECT_EQ(PicMask(), 0xAC) << "IRQ 4 let through, the rest untouched";
    EXPECT_NE(vpc::GetVector(0x0C), ForeignHandler);

    ComClose(kLoopPort);
    EXPECT_EQ(ComIsOpen(kLoopPort), 0);
    EXPECT_EQ(ReadRegisters(kLoopPort), before);
    EXPECT_EQ(PicMask(), 0xBC);
    EXPECT_EQ(vpc::GetVector(0x0C), ForeignHandler);

    ComClose(kLoopPort); // closed already: nothing saved to write back
    EXPECT_EQ(ReadRegisters(kLoopPort), before);
    EXPECT_EQ(PicMask(), 0xBC);
    EXPECT_EQ(vpc::GetVector(0x0C), ForeignHandler);
    vpc::SetVector(0x0C, nullptr);
}

TEST_F(OpenClose, FastClockFlagSetsOut1OnlyForOne) {
    const struct {
        uint16_t flag;
        uint8_t mcr;
    } cases[] = {{0, 0x08}, {1, 0x0C}, {2, 0x08}};
    for (const auto& c : cases) {
        ComOpen(kLoopPort, 1, kFramingNone, c.flag);
        EXPECT_EQ(Reg(kLoopPort, MCR), c.mcr) << "flag " << c.flag;
        ComClose(kLoopPort);
    }
}

TEST_F(OpenClose, ModemLinesAndDivisorChangeOneThingEach) {
    ComOpen(kLoopPort, 1, kFramingEven, 1);
    ComSetRts(kLoopPort, 1);
    EXPECT_EQ(Reg(kLoopPort, MCR), 0x0E);
    ComSetDtr(kLoopPort, 7);
    EXPECT_EQ(Reg(kLoopPort, MCR), 0x0F);
    ComSetOut1(kLoopPort, 0);
    EXPECT_EQ(Reg(kLoopPort, MCR), 0x0B);
    ComSetRts(kLoopPort, 0);
    EXPECT_EQ(Reg(kLoopPort, MCR), 0x09);
    ComSetDivisor(kLoopPort, 4);
    const Registers r = ReadRegisters(kLoopPort);
    EXPECT_EQ(r.dll, 4);
    EXPECT_EQ(r.dlm, 0);
    EXPECT_EQ(r.lcr, 0x1B) << "framing kept, DLAB cleared";
}

// Each close writes back the whole PIC mask byte saved at its own open.
TEST_F(OpenClose, PicMaskAfterBothClosingOrders) {
    const uint8_t initial = 0xBC; // IRQ 3 and 4 masked
    struct Order {
        uint16_t first, second;
        uint8_t afterFirst, afterSecond;
    };
    const Order orders[] = {
        {kDevicePort, kLoopPort, 0xAC, 0xBC}, // reverse of opening: as before
        {kLoopPort, kDevicePort, 0xBC, 0xAC}, // opening order: IRQ 4 stays unmasked
    };
    for (const Order& o : orders) {
        vpc::Out(PIC_MASTER_IMR, initial);
        ComOpen(kLoopPort, 1, kFramingNone, 0);
        ComOpen(kDevicePort, 1, kFramingEven, 0);
        EXPECT_EQ(PicMask(), 0xA4);
        ComClose(o.first);
        EXPECT_EQ(PicMask(), o.afterFirst) << "closing " << o.first << " first";
        ComClose(o.second);
        EXPECT_EQ(PicMask(), o.afterSecond) << "closing " << o.first << " first";
    }
}

TEST_F(OpenClose, PortsArePresentByTheirBiosWord) {
    EXPECT_EQ(ComPortPresent(kLoopPort), 1);
    EXPECT_EQ(ComPortPresent(kDevicePort), 1);
    EXPECT_EQ(ComPortPresent(kFilePort), 1);
    EXPECT_EQ(ComPortPresent(kAbsentPort), 0);
    EXPECT_EQ(ComPortPresent(9), 1) << "out of range is COM1";
}

// ---------------------------------------------------------------- receive channels

using ReceiveChannel = LinkTest;

void SendLoop(const Bytes& bytes) {
    for (uint8_t b : bytes) ComPutByte(kLoopPort, b);
}

Bytes Pattern(size_t count, uint8_t seed) {
    Bytes b(count);
    for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return b;
}

Bytes Drain(uint16_t port, size_t max) {
    Bytes got;
    for (size_t i = 0; i < max; ++i) {
        int16_t c = ComGetByte(port);
        if (c < 0) break;
        got.push_back(static_cast<uint8_t>(c));
    }
    return got;
}

TEST_F(ReceiveChannel, LoopBackBytesComeBackInOrderAcrossTheWrap) {
    ComOpen(kLoopPort, 1, kFramingNone, 0);
    EXPECT_EQ(ComGetByte(kLoopPort), COM_NO_DATA);
    // Two passes move the indices past 2047 and back to the start.
    const Bytes first = Pattern(2000, 1);
    SendLoop(first);
    ASSERT_TRUE(Settle(kLoopPort));
    EXPECT_EQ(Drain(kLoopPort, 3000), first);
    const Bytes second = Pattern(100, 77);
    SendLoop(second);
    ASSERT_TRUE(Settle(kLoopPort));
    EXPECT_EQ(Drain(kLoopPort, 3000), second);
    EXPECT_EQ(ComGetByte(kLoopPort), COM_NO_DATA);
}

TEST_F(ReceiveChannel, HoldsAtMost2047BytesThenOverflowsUntilReopened) {
    ComOpen(kLoopPort, 1, kFramingNone, 0);
    const Bytes full = Pattern(2047, 5);
    SendLoop(full);
    ASSERT_TRUE(Settle(kLoopPort));
    EXPECT_EQ(Drain(kLoopPort, 3000), full) << "2047 bytes fit";

    SendLoop(Pattern(2048, 9));
    ASSERT_TRUE(Settle(kLoopPort));
    EXPECT_EQ(ComGetByte(kLoopPort), COM_OVERFLOW);
    EXPECT_EQ(ComGetByte(kLoopPort), COM_OVERFLOW) << "every read until reopened";
    EXPECT_EQ(ComGetByteTimeout(kLoopPort, 0), COM_OVERFLOW);
    EXPECT_EQ(ComGetByteTimeout(kLoopPort, 5), COM_OVERFLOW) << "without waiting";

    ComFlushInput(kLoopPort);
    EXPECT_EQ(ComGetByte(kLoopPort), COM_OVERFLOW) << "a flush leaves the overflow";

    ComClose(kLoopPort);
    ComOpen(kLoopPort, 1, kFramingNone, 0);
    EXPECT_EQ(ComGetByte(kLoopPort), COM_NO_DATA);
    SendLoop({0x42});
    EXPECT_EQ(ComGetByteTimeout(kLoopPort, 3), 0x42);
}

TEST_F(ReceiveChannel, FlushDiscardsWhatArrivedSoFar) {
    ComOpen(kLoopPort, 1, kFramingNone, 0);
    SendLoop(Pattern(300, 3));
    ASSERT_TRUE(Settle(kLoopPort));
    ComFlushInput(kLoopPort);
    EXPECT_EQ(ComGetByte(kLoopPort), COM_NO_DATA);
    SendLoop({0x99});
    EXPECT_EQ(ComGetByteTimeout(kLoopPort, 3), 0x99);
}

TEST_F(ReceiveChannel, TimeoutReturnsAWaitingByteAtOnceAndOtherwiseWaitsWholeSeconds) {
    ComOpen(kLoopPort, 1, kFramingNone, 0);
    SendLoop({0x00, 0xFF});
    ASSERT_TRUE(Settle(kLoopPort));
    EXPECT_EQ(ComGetByteTimeout(kLoopPort, 0), 0x00) << "a zero byte is data";
    EXPECT_EQ(ComGetByteTimeout(kLoopPort, 0), 0xFF);
    EXPECT_EQ(ComGetByteTimeout(kLoopPort, 0), COM_NO_DATA);

    const uint32_t start = vpc::ClockMs();
    EXPECT_EQ(ComGetByteTimeout(kLoopPort, 2), COM_NO_DATA);
    const uint32_t waited = vpc::ClockMs() - start;
    EXPECT_GE(waited, 1000u);
    EXPECT_LE(waited, 2100u);
}

// COM1 and COM3 share IRQ 4 and with it one channel; COM2 has its own.
TEST_F(ReceiveChannel, PortsOnOtherIrqsKeepSeparateChannels) {
    ComOpen(kLoopPort, 1, kFramingNone, 0);
    ComOpen(kDevicePort, 1, kFramingEven, 0);
    ASSERT_TRUE(WaitFor([&] { return Peer().Connected(); })) << "the cable plugs in at the first open";
    Peer().Send({0x11, 0x22});
    SendLoop({0x33});
    EXPECT_EQ(ComGetByteTimeout(kDevicePort, 3), 0x11);
    EXPECT_EQ(ComGetByteTimeout(kDevicePort, 3), 0x22);
    EXPECT_EQ(ComGetByteTimeout(kLoopPort, 3), 0x33);
    EXPECT_EQ(ComGetByte(kLoopPort), COM_NO_DATA);
    EXPECT_EQ(ComGetByte(kDevicePort), COM_NO_DATA);
}

// With DLAB set the handler would read the divisor latch and leave the byte and its request
// standing: without a new edge the PIC would never interrupt again.
TEST_F(ReceiveChannel, RateChangesWhileTheDeviceSendsLoseNothing) {
    ComOpen(kDevicePort, 1, kFramingEven, 0);
    ASSERT_TRUE(WaitFor([&] { return Peer().Connected(); }));
    constexpr int kCount = 500;
    std::thread device([&] {
        for (int i = 0; i < kCount; ++i) {
            Peer().Send(static_cast<uint8_t>(i));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    Bytes got;
    uint32_t lastByte = vpc::ClockMs();
    while (got.size() < kCount && vpc::ClockMs() - lastByte < 2000) {
        ComSetDivisor(kDevicePort, 1);
        const int16_t c = ComGetByte(kDevicePort);
        if (c == COM_OVERFLOW) break;
        if (c >= 0) {
            got.push_back(static_cast<uint8_t>(c));
            lastByte = vpc::ClockMs();
        }
    }
    device.join();
    ASSERT_EQ(got.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << "byte " << i;
}

// ---------------------------------------------------------------- the cable

using Cable = LinkTest;

TEST_F(Cable, DivisorFramingAndFastClockReachTheLine) {
    const struct Case {
        uint8_t divisor, framing;
        uint16_t fast;
        simwire::Line line;
    } cases[] = {
        {1, kFramingEven, 0, {115200, 8, 'E', 1}}, {2, kFramingNone, 0, {57600, 8, 'N', 1}},
        {12, kFramingOdd, 0, {9600, 8, 'O', 1}},   {4, kFramingMark, 0, {28800, 8, 'M', 1}},
        {1, kFramingSpace, 0, {115200, 8, 'S', 1}}, {9, 0x7F, 0, {12800, 8, 'N', 1}},
        {2, kFramingEven, 1, {203000, 8, 'E', 1}},
    };
    for (const Case& c : cases) {
        ComOpen(kDevicePort, c.divisor, c.framing, c.fast);
        ComPutByte(kDevicePort, 0x00); // a cable may announce its settings with the first character
        EXPECT_TRUE(WaitFor([&] { return Peer().PcLine() == c.line; }))
            << "divisor " << int(c.divisor) << " framing " << int(c.framing) << " fast " << c.fast << ": "
            << simwire::Describe(Peer().PcLine()) << " instead of " << simwire::Describe(c.line);
        ComClose(kDevicePort);
    }
}

TEST_F(Cable, ARateTheOtherEndDoesNotShareArrivesAsFramingErrors) {
    ComOpen(kDevicePort, 1, kFramingEven, 0);
    const size_t sentBefore = Peer().ReceivedSoFar().size() + 1;
    ComPutByte(kDevicePort, 0x5A);
    ASSERT_TRUE(Peer().WaitForBytes(sentBefore, std::chrono::seconds(5)));
    EXPECT_EQ(Peer().ReceivedSoFar().back().reception, simwire::Reception::Intact);

    Peer().SetLine({57600, 8, 'E', 1});
    ComPutByte(kDevicePort, 0x5A);
    ASSERT_TRUE(Peer().WaitForBytes(sentBefore + 1, std::chrono::seconds(5)));
    EXPECT_EQ(Peer().ReceivedSoFar().back().reception, simwire::Reception::Garbled);

    Peer().Send({0x41, 0x42});
    EXPECT_EQ(ComGetByteTimeout(kDevicePort, 3), 0x00);
    EXPECT_EQ(ComGetByteTimeout(kDevicePort, 3), 0x00);
    EXPECT_TRUE(Reg(kDevicePort, 5) & 0x08) << "framing error in the line status";

    ComSetDivisor(kDevicePort, 2);
    ASSERT_TRUE(WaitFor([&] { return Peer().PcLine().baud == 57600; }));
    Peer().Send({0x41, 0x42});
    EXPECT_EQ(ComGetByteTimeout(kDevicePort, 3), 0x41);
    EXPECT_EQ(ComGetByteTimeout(kDevicePort, 3), 0x42);
    Peer().SetLine({115200, 8, 'E', 1});
}

// A device whose CTS follows the PC's RTS, as the trace cable wires it.
class CtsFollowsRts {
public:
    explicit CtsFollowsRts(SimwirePeer& peer) : peer_(peer), thread_([this] { Run(); }) {}
    ~CtsFollowsRts() {
        stop_ = true;
        thread_.join();
        peer_.SetPins(0);
    }

private:
    void Run() {
        int shown = -1;
        while (!stop_) {
            const int cts = (peer_.PcPins() & simwire::kPinRts) ? simwire::kPinCts : 0;
            if (cts != shown) peer_.SetPins(static_cast<uint8_t>(shown = cts));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    SimwirePeer& peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Cable, BootBoxKeepsCtsLowWithinASecond) {
    ComOpen(kDevicePort, 1, kFramingEven, 0);
    ComSetRts(kDevicePort, 1);
    const uint8_t mcr = Reg(kDevicePort, MCR);
    const uint32_t start = vpc::ClockMs();
    EXPECT_EQ(ComCheckBootBox(kDevicePort), 1);
    EXPECT_LE(vpc::ClockMs() - start, 1100u);
    EXPECT_EQ(Reg(kDevicePort, MCR), mcr);
}

TEST_F(Cable, TraceCableAndLoopPlugShowCts) {
    {
        CtsFollowsRts traceCable(Peer());
        ComOpen(kDevicePort, 1, kFramingEven, 0);
        EXPECT_EQ(ComCheckBootBox(kDevicePort), 0) << "RTS was off: CTS must follow it up";
        EXPECT_EQ(Reg(kDevicePort, MCR), 0x08) << "RTS back as it was";
        ComSetRts(kDevicePort, 1);
        EXPECT_EQ(ComCheckBootBox(kDevicePort), 0);
        ComClose(kDevicePort);
    }
    ComOpen(kLoopPort, 1, kFramingEven, 0);
    ComSetRts(kLoopPort, 1);
    // The test stops as soon as CTS shows: two in a row end well inside one second
    // (waiting out the second would make the latter last all of one).
    const uint32_t start = vpc::ClockMs();
    EXPECT_EQ(ComCheckBootBox(kLoopPort), 0);
    EXPECT_EQ(ComCheckBootBox(kLoopPort), 0);
    EXPECT_LT(vpc::ClockMs() - start, 500u);
    EXPECT_EQ(Reg(kLoopPort, MCR), 0x0A);
}

} // namespace
} // namespace linktest
