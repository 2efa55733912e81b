#include "fd_capture.h"
#include "frames.h"
#include "link_fixture.h"

#include "console/messages.h"
#include "console/serialtrace.h"
#include "console/trace.h"
#include "sendrec/sendrec.h"

using namespace linktest;

namespace {

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new LinkMachine(kBlockLink, [] { MsgSetLanguage(1); }));

using SendRecLimits = BlockLinkTest;

TEST_F(SendRecLimits, TenTimeoutsEndTheFrameEvenWithNaksBetween) {
    // Every third try gets a NAK, the others no answer at all.
    Phone().Respond([](int frame, const Bytes&) { return frame % 3 == 2 ? Bytes{kNak} : Bytes{}; });
    const Bytes block = ControlBlock(MI_GIVE_FLASH_SIZE, {});
    EXPECT_EQ(SendFrame(kPort, block.data(), static_cast<uint16_t>(block.size())), kSendTimeout);
    EXPECT_GE(Phone().Frames(), 10);
    EXPECT_GE(GetLinkState().nakCount, 3u);
}

TEST_F(SendRecLimits, TenNaksEndTheFrameEvenWithTimeoutsBetween) {
    Phone().Respond([](int frame, const Bytes&) { return frame % 4 == 3 ? Bytes{} : Bytes{kNak}; });
    const Bytes block = ControlBlock(MI_GIVE_FLASH_SIZE, {});
    EXPECT_EQ(SendFrame(kPort, block.data(), static_cast<uint16_t>(block.size())), kSendNakLimit);
    EXPECT_EQ(GetLinkState().nakCount, 10u);
}

TEST_F(SendRecLimits, TimeoutMessagesNameWhatWasSent) {
    Bytes image;
    for (int i = 0; i < 3; ++i) {
        const Bytes r = Record(0x100u * i, 64, 9);
        image.insert(image.end(), r.begin(), r.end());
    }
    Phone().Respond([](int frame, const Bytes&) { return frame < 2 ? Bytes{kAck} : Bytes{}; });
    testsupport::FdCapture out(1);
    EXPECT_EQ(daten_senden(kPort, image.data(), static_cast<uint32_t>(image.size()), 3, kDisplayNone),
              kSendTimeout);
    EXPECT_EQ(out.Stop(), "\nabnormal termination, no ACK sended during timeout of 20 sec\n"
                          "succsessful sended characters: 138 \n"
                          "succsessful sended blocks: 2 \n");
}

} // namespace
