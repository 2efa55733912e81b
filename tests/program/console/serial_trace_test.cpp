// The serial trace port and the EMV test mode, on the file sink of COM3.
#include "fd_capture.h"
#include "link_fixture.h"

#include "console/serialtrace.h"
#include "console/trace.h"
#include "consoleformat/traceformat.h"

#include "decode.h"

namespace linktest {
namespace {

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LinkMachine(kUartPorts));

constexpr uint16_t kModusDisabled = 0, kModusFile = 1, kModusSerial = 2;

class SerialTrace : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        start_ = FileSize();
    }
    // What reached the trace port since the test began, once it has stopped growing.
    Bytes Sent(size_t expected) {
        WaitFor([&] { return FileSize() >= start_ + expected; }, 3000);
        const Bytes all = FileBytes();
        return Bytes(all.begin() + static_cast<long>(start_), all.end());
    }
    size_t start_ = 0;
};

uint8_t DivisorLatch(uint16_t port) {
    const uint8_t lcr = Reg(port, 3);
    SetReg(port, 3, static_cast<uint8_t>(lcr | 0x80));
    const uint8_t dll = Reg(port, 0);
    SetReg(port, 3, lcr);
    return dll;
}

TEST_F(SerialTrace, OpensTheTracePortAt8N1WithTheRateDivisor) {
    const struct {
        uint32_t rate;
        uint8_t divisor;
    } cases[] = {{0, 2}, {115200, 1}, {57600, 2}, {9600, 12}};
    for (const auto& c : cases) {
        ASSERT_EQ(TraceOpenSerial(kFilePort, kModusSerial, c.rate, 0), 1) << c.rate;
        EXPECT_EQ(SerialTraceOpen(), 1);
        EXPECT_EQ(ComIsOpen(kFilePort), 1);
        EXPECT_EQ(DivisorLatch(kFilePort), c.divisor) << "rate " << c.rate;
        EXPECT_EQ(Reg(kFilePort, 3), 0x03);
        TraceCloseSerial();
        EXPECT_EQ(SerialTraceOpen(), 0);
        EXPECT_EQ(ComIsOpen(kFilePort), 0);
    }
}

TEST_F(SerialTrace, StaysOffQuietlyWithoutItsPortOrOtherMode) {
    const struct {
        uint16_t port, modus, emv;
        const char* notice;
    } cases[] = {
        {kAbsentPort, kModusSerial, 1, ""},
        {kFilePort, kModusFile, 1, "\nFuer EMV-Messages bitte serielles Tracen aktivieren!"},
        {kFilePort, kModusDisabled, 1, "\nFuer EMV-Messages bitte serielles Tracen aktivieren!"},
        {kFilePort, kModusFile, 0, ""},
    };
    for (const auto& c : cases) {
        SerialTraceReset();
        testsupport::FdCapture out(1);
        EXPECT_EQ(TraceOpenSerial(c.port, c.modus, 115200, c.emv), 0);
        EXPECT_EQ(out.Stop(), c.notice) << "port " << c.port << " modus " << c.modus;
        EXPECT_EQ(SerialTraceOpen(), 0);
        EXPECT_EQ(EmvModeActive(), 0);
        EXPECT_EQ(ComIsOpen(c.port), 0);
        EXPECT_EQ(GetTracePort(), c.port);
        EmvRecord(c.port, kEmvStart, 0, 0);
    }
    EXPECT_EQ(Sent(0), Bytes{});
}

TEST_F(SerialTrace, TraceRecordsGoOutBehindTheLeadBytes) {
    ASSERT_EQ(TraceOpenSerial(kFilePort, kModusSerial, 115200, 0), 1);
    TraceSetFilter(1, 1);
    TraceWrite(0x0101, "%d %s", 1, 5, "AB");
    TraceWrite(0x0205, "%d", 1, 7); // held back by the filter
    EmvRecord(kFilePort, kEmvStart, 0, 0); // not in EMV mode: nothing
    TraceCloseSerial();
    const Bytes expected = {0xB6, 0x6B, 0xB6, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00,
                            'A' ^ 0x5A, 'B' ^ 0x5A, 0x5A};
    EXPECT_EQ(Sent(expected.size()), expected);
}

TEST_F(SerialTrace, EmvRecordsCarryLengthAndCheckBytes) {
    ASSERT_EQ(TraceOpenSerial(kFilePort, kModusSerial, 115200, 1), 1);
    ASSERT_EQ(EmvModeActive(), 1);
    EXPECT_EQ(EmvWaitTime(), 1) << "the pause after a statistics record, until -z sets one";
    const struct {
        uint8_t code;
        uint16_t v1, v2;
        Bytes bytes;
    } cases[] = {
        {kEmvStart, 9, 9, {0x02, 0x00, 0x02}},
        {kEmvImageNamed, 0, 0, {0x02, 0x10, 0x12}},
        {kEmvSoftwareChosen, 0, 0, {0x02, 0x11, 0x13}},
        {kEmvMark20, 0, 0, {0x02, 0x20, 0x22}},
        {kEmvMark21, 0, 0, {0x02, 0x21, 0x23}},
        {kEmvStatistics, 1000, 3, {0x06, 0x30, 0xE8, 0x03, 0x03, 0x00, 0xDE}},
        {kEmvStatistics, 0xFFFF, 0x1234, {0x06, 0x30, 0xFF, 0xFF, 0x34, 0x12, 0x06 ^ 0x30 ^ 0x34 ^ 0x12}},
        {kEmvEnd, 0x0201, 0, {0x03, 0x40, 0x01, 0x42}},
        {0x55, 1, 1, {}},
    };
    Bytes expected;
    for (const auto& c : cases) {
        EmvRecord(kFilePort, c.code, c.v1, c.v2);
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    }
    // No trace record shares the port with them.
    TraceSetFilter(0xFF, 9);
    TraceWrite(0x0101, "%d", 1, 5);

    testsupport::FdCapture err(2);
    TraceCloseSerial();
    EXPECT_EQ(err.Stop(), "");
    expected.insert(expected.end(), {0x03, 0x40, 0x00, 0x43});
    EXPECT_EQ(Sent(expected.size()), expected);
}

TEST_F(SerialTrace, FailedEmvRunEndsWithItsFlagAndARedNotice) {
    ASSERT_EQ(TraceOpenSerial(kFilePort, kModusSerial, 57600, 1), 1);
    EXPECT_EQ(EmvFailed(), 0);
    EmvMarkFailed();
    EXPECT_EQ(EmvFailed(), 1);
    testsupport::FdCapture err(2);
    const uint32_t start = vpc::ClockMs();
    TraceCloseSerial();
    EXPECT_GE(vpc::ClockMs() - start, 450u) << "the close waits for the line to settle";
    EXPECT_EQ(err.Stop(), "\033[0m\033[31;40;1m\nEMV-Booten nicht korrekt beendet !\033[0m");
    EXPECT_EQ(ComIsOpen(kFilePort), 0);

    testsupport::FdCapture again(2);
    TraceCloseSerial(); // the termination after the run's own close
    EXPECT_EQ(again.Stop(), "") << "one notice per run";
    const Bytes end = {0x03, 0x40, 0x01, 0x42};
    EXPECT_EQ(Sent(end.size() + 1), end) << "one end record per run";
}

// What the trace reader makes of a captured trace port, plain and in EMV mode.
TEST_F(SerialTrace, CapturedPortDecodesWithTheTraceReader) {
    ASSERT_EQ(TraceOpenSerial(kFilePort, kModusSerial, 115200, 0), 1);
    TraceSetFilter(1, 1);
    TRACE(TP_EXIT_CODE, 220);
    TRACE(TP_PROGRAM_PATH, "C:\\TAVO\\TAVO.EXE");
    TraceCloseSerial();
    const size_t plainEnd = FileSize();

    ASSERT_EQ(TraceOpenSerial(kFilePort, kModusSerial, 115200, 1), 1);
    EmvRecord(kFilePort, kEmvStart, 0, 0);
    TRACE(TP_EXIT_CODE, 221);
    EmvRecord(kFilePort, kEmvStatistics, 1000, 3);
    TraceCloseSerial();

    const Bytes all = Sent(plainEnd - start_ + 3 + 7 + 4);
    ASSERT_TRUE(tracedump::LooksLikeSerialStream(all.data(), all.size()));
    const std::vector<std::string> plain = tracedump::DecodeSerialStream(all.data(), plainEnd - start_);
    const std::vector<std::string> expectedPlain = {
        "0101 [01] program ends with exit code: 220",
        "0104 [01] program path: \"C:\\TAVO\\TAVO.EXE\"",
    };
    EXPECT_EQ(plain, expectedPlain);
    const std::vector<std::string> emv =
        tracedump::DecodeSerialStream(all.data() + (plainEnd - start_), all.size() - (plainEnd - start_));
    const std::vector<std::string> expectedEmv = {"EMV start", "EMV blocks sent, failed: 1000 3", "EMV end, failed: 0"};
    EXPECT_EQ(emv, expectedEmv);
}

} // namespace
} // namespace linktest
