// The link port layer against the virtual PC's UARTs: open and close, rates and parity,
// frames in both directions with the receiver's resynchronisation, single bytes, overflow.
#include "link_fixture.h"

#include <algorithm>

namespace linktest {
namespace {

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LinkMachine(kLinkPorts));

// Offsets from the UART's base address, followed by the bits of its modem control register. On a
// PC, OUT2 lets the UART's interrupt through to the interrupt controller; OUT1 selects the fast
// clock in these tests.
constexpr uint16_t LCR = 3, MCR = 4, IER = 1;
constexpr uint8_t kDtr = 0x01, kRts = 0x02, kOut1 = 0x04, kOut2 = 0x08;

// Its address marks a vector that belongs to someone else. Should it run, it still acknowledges
// the interrupt, as the controller would otherwise hold back further ones of the same or lower
// priority.
void ForeignHandler() { vpc::Out(0x20, 0x20); }

// Builds the wire form: type, length, the XOR of both, then the payload. Type 2 with 0x14 0xAA
// becomes 2, 2, 0, 0x14, 0xAA. The length is one byte, so a payload must not exceed 255 bytes.
Bytes Frame(uint8_t type, const Bytes& payload) {
    Bytes f = payload;
    const uint8_t n = static_cast<uint8_t>(payload.size());
    f.insert(f.begin(), {type, n, static_cast<uint8_t>(type ^ n)});
    return f;
}

using LinkPortOpenClose = LinkTest;

// IRQ 4 uses vector 0x0C (8 + 4) and mask bit 0x10. Vector, mask and registers are read before the
// open, so that the close can be measured against them.
TEST_F(LinkPortOpenClose, OpenTakesThePortAndCloseGivesEverythingBack) {
    vpc::SetVector(0x0C, ForeignHandler);
    const uint8_t maskBefore = PicMask();
    ASSERT_NE(maskBefore & 0x10, 0) << "IRQ 4 starts masked";
    const uint8_t lcrBefore = Reg(kLoopPort, LCR), mcrBefore = Reg(kLoopPort, MCR);
    const uint16_t divisorBefore = Divisor(kLoopPort);

    ASSERT_EQ(LinkPortOpen(kLoopPort, 19200, 1024, rx_.data()), 0);
    EXPECT_EQ(LinkPortIsOpen(kLoopPort), 1);
    // 115200 / 19200 = 6.
    EXPECT_EQ(Divisor(kLoopPort), 6);
    EXPECT_EQ(Reg(kLoopPort, LCR), 0x03); // 8N1
    // DTR is part of the mask but not of the expected value: opening raises RTS and must leave DTR
    // low.
    EXPECT_EQ(Reg(kLoopPort, MCR) & (kDtr | kRts | kOut2), kRts | kOut2);
    EXPECT_EQ(PicMask() & 0x10, 0);
    EXPECT_NE(vpc::GetVector(0x0C), ForeignHandler);

    EXPECT_EQ(LinkPortClose(kLoopPort), 0);
    EXPECT_EQ(LinkPortIsOpen(kLoopPort), 0);
    EXPECT_EQ(vpc::GetVector(0x0C), ForeignHandler);
    EXPECT_EQ(PicMask(), maskBefore);
    EXPECT_EQ(Reg(kLoopPort, LCR), lcrBefore);
    EXPECT_EQ(Reg(kLoopPort, MCR), mcrBefore);
    // Interrupts are expected off after the close, whatever the register held before the open.
    EXPECT_EQ(Reg(kLoopPort, IER), 0);
    EXPECT_EQ(Divisor(kLoopPort), divisorBefore);
    EXPECT_EQ(LinkPortRate(kLoopPort), 0u);
    EXPECT_EQ(SerInstalledCount(), 0);
}

// Port number 4 gives -2, while -1 means that the port is in the wrong state for the call: closed
// for a close, already open for an open. The second open asks for another rate, so a refusal that
// still touched the divisor would show.
TEST_F(LinkPortOpenClose, RefusalsLeaveThePortAsItWas) {
    EXPECT_EQ(LinkPortOpen(4, 57600, 1024, rx_.data()), -2);
    EXPECT_EQ(LinkPortClose(4), -2);
    EXPECT_EQ(LinkPortClose(kLoopPort), -1);

    ASSERT_EQ(LinkPortOpen(kLoopPort, 57600, 1024, rx_.data()), 0);
    EXPECT_EQ(LinkPortOpen(kLoopPort, 9600, 1024, rx_.data()), -1);
    EXPECT_EQ(LinkPortRate(kLoopPort), 57600u);
    EXPECT_EQ(Divisor(kLoopPort), 2);
    EXPECT_EQ(LinkPortSetup(kLoopPort, 0x2F8, 3), kLinkPortWrongState);
    ASSERT_EQ(LinkPortClose(kLoopPort), 0);

    // A rate no clock of the UART makes, and a port the UART driver holds: nothing is kept.
    const uint8_t mask = PicMask();
    // 460000 lies above both base rates, 115200 and 406000, so not even divisor 1 reaches it.
    EXPECT_EQ(LinkPortOpen(kLoopPort, 460000, 1024, rx_.data()), -4);
    ComOpen(kLoopPort, 12, kFramingNone, 0);
    EXPECT_EQ(LinkPortOpen(kLoopPort, 57600, 1024, rx_.data()), -4);
    ComClose(kLoopPort);
    EXPECT_EQ(LinkPortIsOpen(kLoopPort), 0);
    EXPECT_EQ(SerInstalledCount(), 0);
    EXPECT_EQ(PicMask(), mask);
    // This open succeeds only if neither failed attempt left the port marked as taken.
    EXPECT_EQ(LinkPortOpen(kLoopPort, 57600, 1024, rx_.data()), 0);
}

// The result for port number 4 differs by function: DTR and rate calls give -1, parity and receive
// count calls -2. A caller can't test for one common value.
TEST_F(LinkPortOpenClose, OperationsOnAClosedPortTouchNothing) {
    const uint8_t mcr = Reg(kLoopPort, MCR);
    uint8_t byte = 0;
    EXPECT_EQ(LinkPortDtrOn(kLoopPort), kLinkPortWrongState);
    EXPECT_EQ(LinkPortSendByte(kLoopPort, 0x55), kLinkPortWrongState);
    EXPECT_EQ(LinkPortGetByte(kLoopPort, &byte), kLinkPortWrongState);
    EXPECT_EQ(LinkPortSetRate(kLoopPort, 9600), kLinkPortWrongState);
    EXPECT_EQ(LinkPortSendFrame(kLoopPort, 2, 1, &byte), kLinkPortWrongState);
    EXPECT_EQ(Reg(kLoopPort, MCR), mcr);
    EXPECT_EQ(LinkPortDtrOn(4), -1);
    EXPECT_EQ(LinkPortSetRate(4, 9600), -1);
    EXPECT_EQ(LinkPortSetParity(4, 'E'), -2);
    EXPECT_EQ(LinkPortRxCount(4), -2);
}

using LinkPortLine = LinkTest;

// With OUT1 set the divisor counts down from 406000, otherwise from 115200. Divisor 2 therefore
// gives 203000 for a requested 200000, but 57600 for 57600. The port reports the requested rate,
// not the one on the line.
TEST_F(LinkPortLine, FastRatesUseTheFastClockAndOthersDoNot) {
    OpenDevice();
    struct Case {
        uint32_t rate;
        uint16_t divisor;
        bool out1;
        uint32_t lineBaud; // what the cable sees
    };
    const Case cases[] = {
        {200000, 2, true, 203000}, {57600, 2, false, 57600},  {100000, 4, true, 101500},
        {400000, 1, true, 406000}, {115200, 1, false, 115200}, {4800, 24, false, 4800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // DTR is raised anew for each case, as the check below that a rate change drops it would
        // otherwise prove nothing after the first.
        ASSERT_EQ(LinkPortDtrOn(kDevicePort), 0);
        ASSERT_EQ(LinkPortSetRate(kDevicePort, c.rate), 0);
        EXPECT_EQ(LinkPortRate(kDevicePort), c.rate);
        EXPECT_EQ(Divisor(kDevicePort), c.divisor);
        const uint8_t mcr = Reg(kDevicePort, MCR);
        EXPECT_EQ((mcr & kOut1) != 0, c.out1);
        EXPECT_EQ(mcr & (kDtr | kRts), kRts) << "a rate change drops DTR and leaves RTS raised";
        // The peer learns of the new line settings with a delay, so the test waits for them
        // instead of reading once.
        EXPECT_TRUE(WaitFor([&] { return Peer().PcLine().baud == c.lineBaud; }));
    }
    // A refused rate leaves the last case's setting in force: 4800 with divisor 115200 / 4800 =
    // 24.
    EXPECT_EQ(LinkPortSetRate(kDevicePort, 230000), -3);
    EXPECT_EQ(LinkPortRate(kDevicePort), 4800u);
    EXPECT_EQ(Divisor(kDevicePort), 24);
}

// Lower case is accepted and reported as upper case. 0x1B is the 0x03 of 8N1 with parity enabled
// (0x08) and even (0x10).
TEST_F(LinkPortLine, ParityTakesEvenOrNoneOnly) {
    OpenDevice();
    EXPECT_EQ(LinkPortSetParity(kDevicePort, 'o'), -1);
    EXPECT_EQ(LinkPortParity(kDevicePort), 'N');
    EXPECT_EQ(Reg(kDevicePort, LCR), 0x03);
    EXPECT_EQ(LinkPortSetParity(kDevicePort, 'e'), 0);
    EXPECT_EQ(LinkPortParity(kDevicePort), 'E');
    EXPECT_EQ(Reg(kDevicePort, LCR), 0x1B);
    EXPECT_TRUE(WaitFor([&] { return Peer().PcLine().parity == 'E'; }));
    EXPECT_EQ(LinkPortSetParity(kDevicePort, 'N'), 0);
    EXPECT_EQ(Reg(kDevicePort, LCR), 0x03);
}

// In the peer's pin byte, bit 0x01 follows DTR and bit 0x02 follows RTS.
TEST_F(LinkPortLine, DtrIsTheIgnitionLine) {
    OpenDevice();
    ASSERT_EQ(LinkPortDtrOn(kDevicePort), 0);
    EXPECT_TRUE(WaitFor([&] { return (Peer().PcPins() & 0x01) != 0; }));
    ASSERT_EQ(LinkPortDtrOff(kDevicePort), 0);
    EXPECT_TRUE(WaitFor([&] { return (Peer().PcPins() & 0x01) == 0; }));
    EXPECT_NE(Peer().PcPins() & 0x02, 0) << "RTS stays up";
}

using LinkPortFrames = LinkTest;

TEST_F(LinkPortFrames, SentFrameArrivesWholeAndAnEmptyOneIsNeverSent) {
    OpenDevice();
    // Opening the device may already have sent bytes, so the frame is looked for behind this mark.
    // Since the first bytes after it are the valid frame, the refused empty one put nothing on the
    // line.
    const size_t before = Peer().BytesSoFar().size();
    const uint8_t payload[] = {0x14};
    EXPECT_EQ(LinkPortSendFrame(kDevicePort, 2, 0, payload), -3);
    ASSERT_EQ(LinkPortSendFrame(kDevicePort, 2, 1, payload), 0);
    ASSERT_TRUE(Peer().WaitForBytes(before + 4, std::chrono::milliseconds(2000)));
    const Bytes got = Peer().BytesSoFar();
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(before), got.end()), (Bytes{2, 1, 3, 0x14}));
    EXPECT_EQ(LinkPortSendFrame(4, 2, 1, payload), -2);
}

TEST_F(LinkPortFrames, LargestFrameGoesRoundTheLoop) {
    ASSERT_EQ(LinkPortOpen(kLoopPort, 115200, 1024, rx_.data()), 0);
    Bytes payload(255);
    // The multiplier is odd, so the values do not repeat within 255 bytes and a lost or shifted
    // byte shows up in the comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(LinkPortSendFrame(kLoopPort, 9, 255, payload.data()), 0);
    // 255 is the most the length byte can express; the three header bytes make it 258.
    ASSERT_TRUE(WaitRx(kLoopPort, 258));
    uint8_t type = 0, n = 0;
    uint8_t buffer[300] = {};
    ASSERT_EQ(LinkPortReceiveFrame(kLoopPort, &type, &n, buffer, 255), 0);
    EXPECT_EQ(type, 9);
    EXPECT_EQ(n, 255);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer));
    EXPECT_EQ(buffer[255], 0) << "nothing past the payload";
}

// The length returned is the sender's 20, not the 8 bytes stored, so a caller must limit its own
// reading to its room. The other 12 bytes still have to leave the queue, or the next receive would
// start inside the old payload.
TEST_F(LinkPortFrames, PayloadBeyondTheCallersRoomIsDropped) {
    OpenDevice();
    Peer().Send(Frame(14, Bytes(20, 0x41)));
    Peer().Send(Frame(2, {0x14, 0xAA}));
    ASSERT_TRUE(WaitRx(kDevicePort, 23 + 5));
    uint8_t type = 0, n = 0;
    uint8_t buffer[8] = {};
    ASSERT_EQ(LinkPortReceiveFrame(kDevicePort, &type, &n, buffer, 8), 0);
    EXPECT_EQ(n, 20);
    ASSERT_EQ(LinkPortReceiveFrame(kDevicePort, &type, &n, buffer, 8), 0) << "the next frame is intact";
    EXPECT_EQ(type, 2);
    EXPECT_EQ(buffer[1], 0xAA);
}

// The receiver tests three bytes as a header and moves on by one byte while the third is not the
// XOR of the first two. In the second case 2 2 1, 2 1 2 and 1 2 2 fail before 2 2 0 fits, hence 3
// slides. Noise ends the search after 64. 5 0 5 is a valid header, so it fails for its length
// without a slide.
TEST_F(LinkPortFrames, ReceiverResults) {
    OpenDevice();
    struct Case {
        const char* what;
        Bytes wire;
        int16_t result;
        uint16_t slides;
    };
    Bytes noise(100, 0x01); // no three bytes in a row with a ^ b == c
    const Case cases[] = {
        {"a stray byte before the frame", Bytes{0x77, 2, 2, 0, 0x14, 0xAA}, 0, 1},
        {"a wrong third byte, then a frame", Bytes{2, 2, 1, 2, 2, 0, 0x14, 0xAA}, 0, 3},
        {"noise without a header", noise, -5, 64},
        {"a header with length 0", Bytes{5, 0, 5}, -4, 0},
    };
    uint8_t type = 0, n = 0, payload[255] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The count runs on over the cases, so only the difference belongs to this one.
        const uint16_t slidesBefore = LinkPortResyncCount(kDevicePort);
        Peer().Send(c.wire);
        ASSERT_TRUE(WaitRx(kDevicePort, static_cast<int32_t>(c.wire.size())));
        EXPECT_EQ(LinkPortReceiveFrame(kDevicePort, &type, &n, payload, sizeof payload), c.result);
        EXPECT_EQ(LinkPortResyncCount(kDevicePort) - slidesBefore, c.slides);
        if (c.result == 0) {
            EXPECT_EQ(type, 2);
            EXPECT_EQ(n, 2);
            EXPECT_EQ(payload[1], 0xAA);
        }
        uint8_t rest = 0;
        // The search through noise can stop with bytes still queued; they are drained so that the
        // next case starts with an empty queue.
        while (LinkPortGetByte(kDevicePort, &rest) == 0) {
        }
    }
    // The four-argument form: a payload buffer with room for 255 bytes.
    EXPECT_EQ(LinkPortReceiveFrame(kDevicePort, &type, &n, payload), -1) << "nothing waiting";
    EXPECT_EQ(LinkPortReceiveFrame(4, &type, &n, payload), -2);
}

// The header is valid (14 ^ 4 = 10) and announces four bytes, but only two follow. The limits
// leave room for timer steps and scheduling around the half second.
TEST_F(LinkPortFrames, APayloadThatStopsEndsAfterHalfASecond) {
    OpenDevice();
    Peer().Send(Bytes{14, 4, 10, 1, 2});
    ASSERT_TRUE(WaitRx(kDevicePort, 5));
    uint8_t type = 0, n = 0, payload[255] = {};
    const uint32_t start = vpc::ClockMs();
    EXPECT_EQ(LinkPortReceiveFrame(kDevicePort, &type, &n, payload, sizeof payload), -3);
    const uint32_t took = vpc::ClockMs() - start;
    EXPECT_GE(took, 400u);
    EXPECT_LE(took, 700u);
    EXPECT_EQ(LinkPortRxCount(kDevicePort), 0) << "the bytes of the cut frame are consumed";
}

using LinkPortBytes = LinkTest;

// The receive queue is emptied as part of sending, so a byte read afterwards is one that came in
// after the send and not a leftover taken for the answer.
TEST_F(LinkPortBytes, SendByteDiscardsWhatWasWaiting) {
    OpenDevice();
    Peer().Send(Bytes{1, 2, 3});
    ASSERT_TRUE(WaitRx(kDevicePort, 3));
    const size_t before = Peer().BytesSoFar().size();
    ASSERT_EQ(LinkPortSendByte(kDevicePort, 0x55), 0);
    EXPECT_EQ(LinkPortRxCount(kDevicePort), 0);
    ASSERT_TRUE(Peer().WaitForBytes(before + 1, std::chrono::milliseconds(2000)));
    EXPECT_EQ(Peer().BytesSoFar().back(), 0x55);

    uint8_t byte = 0;
    EXPECT_EQ(LinkPortGetByte(kDevicePort, &byte), -1);
    Peer().Send(0xA5);
    ASSERT_TRUE(WaitRx(kDevicePort, 1));
    EXPECT_EQ(LinkPortGetByte(kDevicePort, &byte), 0);
    EXPECT_EQ(byte, 0xA5);
    EXPECT_EQ(LinkPortSendByte(4, 0), -2);
    EXPECT_EQ(LinkPortGetByte(4, &byte), -2);
}

// A queue of 300 holds 299 bytes at most. The byte that would fill it is lost together with all
// that waited, so reading resumes at 0x33.
TEST_F(LinkPortBytes, AFullReceiveQueueIsEmptiedAsAWhole) {
    OpenDevice(300);
    Bytes first(299, 0x11);
    Peer().Send(first);
    ASSERT_TRUE(WaitRx(kDevicePort, 299));
    Peer().Send(Bytes{0x22});           // the 300th byte fills the queue: all are dropped
    Peer().Send(Bytes{0x33, 0x44});
    ASSERT_TRUE(WaitRx(kDevicePort, 2));
    // The wait for two bytes can already be met by the 299 old ones, so this pause lets the last
    // three arrive before the exact count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(LinkPortRxCount(kDevicePort), 2);
    uint8_t byte = 0;
    ASSERT_EQ(LinkPortGetByte(kDevicePort, &byte), 0);
    EXPECT_EQ(byte, 0x33);
}

} // namespace
} // namespace linktest
