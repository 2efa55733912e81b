// The multi-port core beneath the link ports: what it accepts, and XON/XOFF flow control.
#include "link_fixture.h"

namespace linktest {
namespace {

using SerCore = LinkTest;

TEST_F(SerCore, StandardPortsOnlyAndNeverTwice) {
    SerInstall(10, 0x3F8, 4, 0x0C, 0);
    EXPECT_EQ(SerTakeStatus(10), kSerStatusBadPort);
    SerInstall(0, 0, 4, 0x0C, 0);
    EXPECT_EQ(SerTakeStatus(0), kSerStatusBadBase);
    SerInstall(0, 0x3F8, 4, 0x0C, 1);
    EXPECT_EQ(SerTakeStatus(0), kSerStatusBadBoard);
    EXPECT_EQ(SerInstalledCount(), 0);

    SerInstall(0, 0x3F8, 4, 0x0C, 0);
    EXPECT_EQ(SerTakeStatus(0), kSerStatusGood);
    EXPECT_TRUE(SerValid(0));
    SerInstall(0, 0x3F8, 4, 0x0C, 0);
    EXPECT_EQ(SerTakeStatus(0), kSerStatusInstalled);
    EXPECT_EQ(SerTakeStatus(0), kSerStatusGood) << "taking the status clears it";
    EXPECT_EQ(SerInstalledCount(), 1);
    EXPECT_EQ(SerSize(0, kSerReceive), kSerDefaultQueueSize);
    EXPECT_EQ(SerSetLine(0, 230000, 8, 1, 'N', kSerFlowOff), -2);
    SerClose(0);
    EXPECT_FALSE(SerValid(0));
    EXPECT_EQ(SerInstalledCount(), 0);
}

// On the loop-back plug the port hears itself: an XOFF it sends stops its own transmitter.
TEST_F(SerCore, XoffHoldsTheTransmitQueueUntilXon) {
    SerInstall(kLoopPort, 0x3F8, 4, 0x0C, 0);
    ASSERT_EQ(SerTakeStatus(kLoopPort), kSerStatusGood);
    ASSERT_EQ(SerSetLine(kLoopPort, 115200, 8, 1, 'N', kSerFlowXonXoff), 0);
    SerSendDirect(kLoopPort, kSerXoff);
    LinkDelayMs(20);
    ASSERT_EQ(SerQueueByte(kLoopPort, 'a'), 1);
    ASSERT_EQ(SerQueueByte(kLoopPort, 'b'), 1);
    LinkDelayMs(20);
    EXPECT_EQ(SerCount(kLoopPort, kSerTransmit), 2) << "held by the XOFF";
    EXPECT_EQ(SerCount(kLoopPort, kSerReceive), 0) << "flow characters are not stored";

    SerSendDirect(kLoopPort, kSerXon);
    ASSERT_TRUE(WaitFor([] { return SerCount(kLoopPort, kSerReceive) == 2; }));
    EXPECT_EQ(SerCount(kLoopPort, kSerTransmit), 0);
    uint8_t byte = 0;
    ASSERT_EQ(SerTakeByte(kLoopPort, &byte), 1);
    EXPECT_EQ(byte, 'a');
    SerClose(kLoopPort);
}

} // namespace
} // namespace linktest
