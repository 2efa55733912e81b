// The port bus: devices answer for their range, nothing else answers.
#include "machine_fixture.h"

#include <vector>

namespace {

class RecordingDevice : public vpc::PortDevice {
public:
    uint8_t Read(uint16_t port) override { return static_cast<uint8_t>(port & 0xFF); }
    void Write(uint16_t port, uint8_t value) override { writes.push_back({port, value}); }
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};

class BusTest : public MachineTest {};

TEST_F(BusTest, DeviceAnswersItsRangeAndUnmappedPortsFloat) {
    RecordingDevice device;
    vpc::MapPorts(0x300, 4, &device);
    EXPECT_EQ(vpc::In(0x2FF), 0xFF);
    EXPECT_EQ(vpc::In(0x300), 0x00);
    EXPECT_EQ(vpc::In(0x303), 0x03);
    EXPECT_EQ(vpc::In(0x304), 0xFF);
    vpc::Out(0x301, 0x5A);
    vpc::Out(0x304, 0xA5); // vanishes
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0], (std::pair<uint16_t, uint8_t>{0x301, 0x5A}));
    vpc::UnmapPorts(0x300, 4);
    EXPECT_EQ(vpc::In(0x300), 0xFF);
    vpc::MapPorts(0xFFFE, 4, &device); // clipped at the top of the port space
    EXPECT_EQ(vpc::In(0xFFFE), 0xFE);
    EXPECT_EQ(vpc::In(0x0000), 0xFF) << "no wrap to port 0";
    vpc::UnmapPorts(0xFFFE, 2);
}

TEST_F(BusTest, PowerOnLeavesTheMotherboardDevicesMapped) {
    RecordingDevice device;
    vpc::MapPorts(0x300, 1, &device);
    vpc::Out(0x21, 0x00);
    vpc::ResetForTests();
    EXPECT_EQ(vpc::In(0x300), 0xFF) << "a test's device is gone";
    EXPECT_EQ(vpc::In(0x21), 0xB8) << "BIOS mask again";
    EXPECT_EQ(vpc::In(0xA1), 0x8F);
}

} // namespace

// A program decides when its machine starts: until then a port, DOS or BIOS call ends the
// process with a word on why, instead of a busy-wait on a silent timer hanging.
TEST(MachineOff, CallsBeforeThePowerOnEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, not a fork of a powered one
    const char* why = "virtual PC is off";
    EXPECT_DEATH(vpc::In(0x40), why);
    EXPECT_DEATH(vpc::Out(0x43, 0), why);
    EXPECT_DEATH(
        [] {
            vpc::Regs r;
            r.ax = 0x3000;
            vpc::Int21(r);
        }(),
        why);
}
