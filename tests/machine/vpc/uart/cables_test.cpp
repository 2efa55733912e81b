// The cables behind TAVO_COM1..4, through the port bus as the program sees them.
#include "helpers.h"
#include "scratch.h"
#include "simwire/simwire.h"
#include "simwire/socket.h"
#include "vpc/machine.h"
#include "vpc/uart16550.h"
#include "vpc/vpc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vpc;
using Clock = std::chrono::steady_clock;

namespace {

// Tests serial cables from the register side: Boot names a cable for each port and restarts the
// machine, Program sets the line, and Send and Receive move bytes by polling. The far end is a
// loop plug, a file, a pseudo-terminal or RawPeer, which speaks the simwire messages by hand. Most
// setups connect at the first access to the port, so a case touches a register before it expects
// anything at the other end. Complaints go to standard error, which the cases capture before they
// boot.
constexpr const char* kVariables[4] = {"TAVO_COM1", "TAVO_COM2", "TAVO_COM3", "TAVO_COM4"};

// Boots the machine with these cables; ports not named are `none`.
void Boot(const std::map<int, std::string>& cables)
{
    for (int i = 0; i < 4; ++i) {
        // The map is keyed by COM number, 1 to 4, while the array counts from 0.
        auto it = cables.find(i + 1);
        ::setenv(kVariables[i], it != cables.end() ? it->second.c_str() : "none", 1);
    }
    ResetForTests();
}

// The program's way of programming a port: LCR, divisor, MCR.
void Program(uint16_t base, uint8_t lcr, uint8_t divisor, uint8_t mcr)
{
    // With DLAB set, the first two registers of the port are the divisor, so it must be cleared
    // again before data can move. The high byte is fixed at 0. Divisor 1 gives 115200 and 12 gives
    // 9600.
    Out(base + UART_LCR, lcr | UART_LCR_DLAB);
    Out(base + UART_DLM, 0);
    Out(base + UART_DLL, divisor);
    Out(base + UART_LCR, lcr);
    Out(base + UART_MCR, mcr);
}

void Send(uint16_t base, const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes) {
        // There is no time limit here. Where no UART answers, the register reads 0xFF, which
        // includes THRE, so the loop ends there as well.
        while (!(In(base + UART_LSR) & UART_LSR_THRE)) {
        }
        Out(base + UART_THR, b);
    }
}

// The status belongs to the read that announced the character: reading LSR clears its error bits,
// so a later look could not recover them.
struct Received {
    uint8_t value;
    uint8_t lsr;
};

// Polls LSR for up to `seconds` for count characters.
std::vector<Received> Receive(uint16_t base, size_t count, double seconds = 5)
{
    // On time-out the list is simply shorter than count, so callers compare the size or the whole
    // contents.
    std::vector<Received> got;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (got.size() < count && Clock::now() < end) {
        uint8_t lsr = In(base + UART_LSR);
        if (lsr & UART_LSR_DR) got.push_back({In(base + UART_RBR), lsr});
    }
    return got;
}

std::vector<uint8_t> Values(const std::vector<Received>& r)
{
    std::vector<uint8_t> v;
    for (const Received& x : r) v.push_back(x.value);
    return v;
}

template <typename Pred>
bool WaitUntil(Pred pred, double seconds = 5)
{
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return pred();
}

class CableTest : public ::testing::Test {
protected:
    void TearDown() override { Boot({}); }
};

// ------------------------------------------------------------------ configuration

TEST_F(CableTest, BiosWordsNameExactlyTheConfiguredPorts)
{
    const testsupport::ScratchDir scratch("vpc_uart");
    const std::string dir = scratch.Path();
    // "unplugged" is a port without a cable and keeps its BIOS word; "none" is no port at all,
    // with word 0 and a bus that reads 0xFF.
    Boot({{1, "none"}, {2, "unplugged"}, {3, "loop,type=16450"}, {4, "file:" + dir + "/t"}});
    EXPECT_EQ(BiosPeekWord(0), 0);
    EXPECT_EQ(BiosPeekWord(2), 0x2F8);
    EXPECT_EQ(BiosPeekWord(4), 0x3E8);
    EXPECT_EQ(BiosPeekWord(6), 0x2E8);
    EXPECT_EQ(In(0x3F8 + UART_LSR), 0xFF) << "no UART where the port is none";
    EXPECT_EQ(In(0x2F8 + UART_LSR), UART_LSR_THRE | UART_LSR_TEMT);

    ::unsetenv("TAVO_COM1");
    ::unsetenv("TAVO_COM4");
    ResetForTests();
    // The default device counts where it may be opened: an ordinary user is mostly refused
    // /dev/ttyS0 (group dialout), root never.
    const auto usable = [](const char* device) { return ::access(device, R_OK | W_OK) == 0; };
    // The expectation asks the same machine whether the device may be opened, so the case holds
    // with and without access to it.
    EXPECT_EQ(BiosPeekWord(0), usable("/dev/ttyS0") ? 0x3F8 : 0) << "unset: the default device";
    EXPECT_EQ(BiosPeekWord(6), usable("/dev/ttyS3") ? 0x2E8 : 0);
}

// A simulator's socket whose simulator has ended: the file is there, nobody listens.
std::string StaleSocket(const std::string& dir)
{
    const std::string address = "unix:" + dir + "/stale.sock";
    std::string error;
    // Listening creates the socket file and closing the descriptor does not remove it, so a later
    // connect finds a file that refuses.
    const int fd = simwire::Listen(address, error);
    EXPECT_GE(fd, 0) << error;
    ::close(fd);
    return address;
}

TEST_F(CableTest, UnusableCablesSaySoOnceAndActUnplugged)
{
    const testsupport::ScratchDir scratch("vpc_uart");
    const std::string dir = scratch.Path();
    const std::string stale = StaleSocket(dir);
    struct Case {
        std::string variable, message;
    } cases[] = {
        {stale, "COM2 -> " + stale + ": "},
        {"file:" + dir + "/missing/dir/t", "COM2 -> file:" + dir + "/missing/dir/t: No such file or directory"},
        {"printer", "COM2 -> printer: not a cable"},
        {"loop,fast", "TAVO_COM2=loop,fast: ignoring 'fast'"},
    };
    for (const Case& c : cases) {
        // Capturing starts before Boot because a complaint may come at boot or only at the first
        // access.
        testing::internal::CaptureStderr();
        Boot({{2, c.variable}});
        Program(0x2F8, 0x03, 12, UART_MCR_DTR | UART_MCR_RTS);
        Send(0x2F8, {'a', 'b'});
        uint8_t lsr = In(0x2F8 + UART_LSR);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // First and last occurrence at the same place means exactly one.
        EXPECT_EQ(err.find(c.message), err.rfind(c.message)) << "said more than once: " << err;
        // With the unknown option ignored this is still a working loop plug, which returns
        // characters and handshake, so the checks for a dead line do not apply.
        if (c.variable != "loop,fast") {
            EXPECT_EQ(lsr, UART_LSR_THRE | UART_LSR_TEMT) << c.variable << ": sent characters vanish";
            // The upper four bits are the states of the input lines; the lower four record changes
            // and are left out.
            EXPECT_EQ(In(0x2F8 + UART_MSR) & 0xF0, 0) << c.variable << ": input lines low";
        }
    }
}

// A cable that cannot be had at all leaves its port out, said once at boot: the program's port
// check then finds no port instead of talking into nothing.
TEST_F(CableTest, MissingDeviceOrSocketLeavesThePortOut)
{
    const testsupport::ScratchDir scratch("vpc_uart");
    const std::string dir = scratch.Path();
    // An existing path passes a mere look for the file, so this entry needs the check of what the
    // file is.
    const std::string notATty = dir + "/plain-file";
    std::ofstream(notATty) << "";
    struct Case {
        std::string variable, message;
    } cases[] = {
        {dir + "/no-such-tty", "COM2 -> " + dir + "/no-such-tty: no such device"},
        {"unix:" + dir + "/no-such-socket", "COM2 -> unix:" + dir + "/no-such-socket: No such file or directory"},
        // Found at boot, no serial port when opened: not left for the program to talk into.
        {notATty, "COM2 -> " + notATty + ": not a serial device (a regular file)"},
        {"/dev/null", "COM2 -> /dev/null: not a serial device (not a terminal)"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        Boot({{2, c.variable}});
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("COM2 is left out"), std::string::npos) << err;
        EXPECT_EQ(err.find(c.message), err.rfind(c.message)) << "said more than once: " << err;
        // Both views must agree that the port is gone: the BIOS word the program looks up and the
        // bus itself.
        EXPECT_EQ(BiosPeekWord(2), 0) << c.variable;
        EXPECT_EQ(In(0x2F8 + UART_LSR), 0xFF) << c.variable << ": no UART";
    }
}

std::atomic<bool> breakHandlerRan{false};

// The report about the refused socket is printed in the middle of a port access, and the pending
// break runs its handler there. That handler writes to the same port, so the access must not hold
// anything the handler needs, or the case hangs.
TEST_F(CableTest, ABreakHandedOverWithTheCableReportMayUseThePort)
{
    const testsupport::ScratchDir scratch("vpc_uart");
    const std::string dir = scratch.Path();
    const std::string stale = StaleSocket(dir); // found at boot, refused when connected
    testing::internal::CaptureStderr();
    // Boot stays outside the signal part: the socket file exists, so the refusal waits for the
    // first access below.
    Boot({{2, stale}});
    breakHandlerRan = false;
    Signal(SIGINT, [](int) {
        Out(0x2F8 + UART_MCR, 0); // as the program's handler closes its port
        breakHandlerRan = true;
    });
    std::raise(SIGINT); // Ctrl-C pending: the next console output hands it over
    // This read sets it off: connect, refusal, report, and within the report the handler.
    In(0x2F8 + UART_LSR);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(breakHandlerRan.load());
    Signal(SIGINT, SIG_DFL);
}

// ------------------------------------------------------------------ loop, file, unplugged

TEST_F(CableTest, LoopPlugReturnsDataAndHandshake)
{
    Boot({{1, "loop"}});
    Program(0x3F8, 0x1B, 1, UART_MCR_OUT2);
    // Neither DTR nor RTS is up yet. From here on RTS alone must show as CTS and DTR alone as DSR.
    EXPECT_EQ(In(0x3F8 + UART_MSR) & (UART_MSR_CTS | UART_MSR_DSR), 0);
    Out(0x3F8 + UART_MCR, UART_MCR_OUT2 | UART_MCR_RTS);
    EXPECT_EQ(In(0x3F8 + UART_MSR) & (UART_MSR_CTS | UART_MSR_DSR), UART_MSR_CTS);
    Out(0x3F8 + UART_MCR, UART_MCR_OUT2 | UART_MCR_DTR);
    EXPECT_EQ(In(0x3F8 + UART_MSR) & (UART_MSR_CTS | UART_MSR_DSR), UART_MSR_DSR);

    std::vector<uint8_t> bytes;
    // Multiples of 7 modulo 256 repeat only after 256 steps, so a lost, doubled or swapped byte
    // shows up in the comparison.
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
    std::vector<Received> got;
    for (uint8_t b : bytes) { // the plug holds what RBR has no room for
        // All 300 bytes go out before the first is read, far more than a receiver holds, and still
        // without an overrun.
        Send(0x3F8, {b});
    }
    got = Receive(0x3F8, bytes.size());
    EXPECT_EQ(Values(got), bytes);
    for (const Received& r : got) ASSERT_EQ(r.lsr & (UART_LSR_OE | UART_LSR_PE | UART_LSR_FE), 0);
}

TEST_F(CableTest, FileCableKeepsWhatWasSentAndIsCreatedOnlyWhenUsed)
{
    const testsupport::ScratchDir scratch("vpc_uart");
    const std::string dir = scratch.Path();
    std::string path = dir + "/trace.bin";
    Boot({{2, "file:" + path}});
    struct stat st {};
    EXPECT_NE(::stat(path.c_str(), &st), 0) << "not created before the port is touched";
    Program(0x2F8, 0x03, 2, UART_MCR_OUT2);
    // Zero, LF, CR and 0xFF are among the bytes to show that the file is written without any text
    // conversion.
    std::vector<uint8_t> bytes = {0xB6, 0x6B, 0xB6, 0x00, 0x0A, 0x0D, 0xFF, 'x'};
    Send(0x2F8, bytes);
    EXPECT_EQ(In(0x2F8 + UART_LSR) & UART_LSR_DR, 0) << "a sink sends nothing back";
    // The port is shut down before the file is read, so bytes still on their way are in it.
    ShutdownComPorts();
    EXPECT_EQ(testsupport::ReadBytes(path), bytes);
}

// ------------------------------------------------------------------ simwire

// The device end of a simwire cable, driven step by step by the test.
class RawPeer {
public:
    RawPeer()
    {
        std::string error;
        // The socket must exist before a case calls Boot with Address(), because a missing one
        // leaves the port out.
        listenFd_ = simwire::Listen(Address(), error);
        EXPECT_GE(listenFd_, 0) << error;
    }
    ~RawPeer()
    {
        Boot({}); // the PC lets go of the cable before the device goes away
        if (fd_ >= 0) ::close(fd_);
        if (listenFd_ >= 0) ::close(listenFd_);
    }
    std::string Address() const { return "unix:" + dir_.Path() + "/cable"; }

    bool Accept()
    {
        // The wait is limited to five seconds, so a cable that does not connect fails the case
        // instead of hanging it.
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return false;
        fd_ = simwire::Accept(listenFd_);
        return fd_ >= 0;
    }
    bool Next(simwire::Message& m, int millis = 5000)
    {
        auto end = Clock::now() + std::chrono::milliseconds(millis);
        // The decoder is asked before the socket because one read may have brought several
        // messages. The deadline covers the whole call, however many pieces a message arrives in,
        // and a closed connection ends it early.
        while (!decoder_.Next(m)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) != 1) return false;
            uint8_t buf[512];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return false;
            decoder_.Feed(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // The next message of a type, skipping others; false on time-out.
    bool NextOf(uint8_t type, simwire::Message& m)
    {
        // The five seconds start again with each skipped message, so the whole search may take
        // longer.
        while (Next(m)) {
            if (m.type == type) return true;
        }
        return false;
    }
    std::vector<uint8_t> ReadData(size_t count)
    {
        // Payloads are joined because the cable may split the bytes over messages in its own way.
        // Whole messages are added, so the result can exceed count, and after a time-out it falls
        // short.
        std::vector<uint8_t> got;
        simwire::Message m;
        while (got.size() < count && NextOf(simwire::kData, m)) got.insert(got.end(), m.payload.begin(), m.payload.end());
        return got;
    }
    // A failed ASSERT leaves only this function; the case that called it carries on.
    void Write(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(simwire::WriteAll(fd_, bytes.data(), bytes.size())); }
    void Hello()
    {
        std::vector<uint8_t> out;
        simwire::AppendHello(out);
        Write(out);
    }
    void Line(const simwire::Line& line)
    {
        std::vector<uint8_t> out;
        simwire::AppendLine(out, line);
        Write(out);
    }
    void Pins(uint8_t pins)
    {
        std::vector<uint8_t> out;
        simwire::AppendPins(out, pins);
        Write(out);
    }
    void SendData(const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> out;
        simwire::AppendData(out, bytes.data(), bytes.size());
        Write(out);
    }

private:
    testsupport::ScratchDir dir_{"vpc_uart"};
    int listenFd_ = -1;
    int fd_ = -1;
    simwire::Decoder decoder_;
};

TEST_F(CableTest, SimwireGreetsThenCarriesPinsAndDataBothWays)
{
    // Declared before Boot for the socket to be there. Its destructor unplugs the cable at the end
    // of the case.
    RawPeer peer;
    Boot({{1, peer.Address()}});
    Out(0x3F8 + UART_IER, 0); // the first touch plugs the cable in
    ASSERT_TRUE(peer.Accept());
    simwire::Message m;
    ASSERT_TRUE(peer.Next(m));
    EXPECT_TRUE(simwire::IsHello(m)) << "HELLO first";
    ASSERT_TRUE(peer.Next(m));
    simwire::Line line;
    ASSERT_TRUE(simwire::ParseLine(m, line)) << "then LINE";
    // Starts at 0xFF so that the 0 checked below must have come out of the message.
    uint8_t pins = 0xFF;
    ASSERT_TRUE(peer.Next(m));
    ASSERT_TRUE(simwire::ParsePins(m, pins)) << "then PINS";
    EXPECT_EQ(pins, 0);

    peer.Hello();
    peer.Pins(simwire::kPinCts | simwire::kPinDcd);
    EXPECT_TRUE(WaitUntil([] { return (In(0x3F8 + UART_MSR) & 0xF0) == (UART_MSR_CTS | UART_MSR_DCD); }));

    Program(0x3F8, 0x1B, 1, UART_MCR_OUT2 | UART_MCR_DTR);
    // This takes the first LINE after the greeting, and it must already show the finished setting:
    // the steps inside Program, divisor latch open or half written, may not be announced.
    ASSERT_TRUE(peer.NextOf(simwire::kLine, m));
    ASSERT_TRUE(simwire::ParseLine(m, line));
    EXPECT_EQ(simwire::Describe(line), "115200 8E1");
    ASSERT_TRUE(peer.NextOf(simwire::kPins, m));
    ASSERT_TRUE(simwire::ParsePins(m, pins));
    // OUT2 is set as well but is no wire of the cable, so DTR stands alone.
    EXPECT_EQ(pins, simwire::kPinDtr);

    std::vector<uint8_t> out = {'A', 'T', 0x0D, 0x00, 0xFF};
    Send(0x3F8, out);
    EXPECT_EQ(peer.ReadData(out.size()), out);

    // Announces the same line that the port is set to; otherwise the bytes below would arrive with
    // parity or framing errors.
    peer.Line({115200, 8, 'E', 1});
    std::vector<uint8_t> in(600);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i ^ 0x55);
    peer.SendData(in);
    std::vector<Received> got = Receive(0x3F8, in.size());
    EXPECT_EQ(Values(got), in) << "held back while RBR was full, none lost";
    // 0x1E covers overrun, parity, framing and break.
    for (const Received& r : got) ASSERT_EQ(r.lsr & 0x1E, 0) << "no overrun or error";
}

// The receiver stays at 115200 8E1 while the sender's line changes. 113000 is 1.9 % slow and still
// read correctly; at 9600 the byte is garbled to 0 with a framing error. A parity mismatch keeps
// the value and sets PE, and a second stop bit sets FE.
TEST_F(CableTest, SimwireReceptionFollowsTheSendersLine)
{
    struct Case {
        simwire::Line sender;
        uint8_t value;
        uint8_t errors;
    } cases[] = {
        {{115200, 8, 'E', 1}, 0x5A, 0},
        {{113000, 8, 'E', 1}, 0x5A, 0},               // within 3 %
        {{9600, 8, 'E', 1}, 0x00, UART_LSR_FE},       // wrong rate
        {{230400, 8, 'E', 1}, 0x00, UART_LSR_FE},
        {{115200, 8, 'N', 1}, 0x5A, UART_LSR_PE},     // framing differs only in parity
        {{115200, 8, 'E', 2}, 0x5A, UART_LSR_FE},
    };
    RawPeer peer;
    Boot({{2, peer.Address()}});
    Program(0x2F8, 0x1B, 1, UART_MCR_OUT2);
    ASSERT_TRUE(peer.Accept());
    peer.Hello();
    for (const Case& c : cases) {
        // LINE goes out before the data it describes, since a byte is judged by the line last
        // announced.
        peer.Line(c.sender);
        peer.SendData({0x5A});
        std::vector<Received> got = Receive(0x2F8, 1);
        ASSERT_EQ(got.size(), 1u) << simwire::Describe(c.sender);
        EXPECT_EQ(got[0].value, c.value) << simwire::Describe(c.sender);
        EXPECT_EQ(got[0].lsr & (UART_LSR_PE | UART_LSR_FE), c.errors) << simwire::Describe(c.sender);
    }
}

TEST_F(CableTest, SimwireDeviceWithoutHelloIsCutOff)
{
    RawPeer peer;
    testing::internal::CaptureStderr();
    Boot({{1, peer.Address()}});
    // The first access connects the cable; without it Accept would wait in vain.
    In(0x3F8 + UART_MSR);
    ASSERT_TRUE(peer.Accept());
    // In one write: once the cable has seen the PINS it hangs up, and a HELLO written after
    // that would meet a closed connection.
    std::vector<uint8_t> out;
    simwire::AppendPins(out, simwire::kPinCts);
    simwire::AppendHello(out);
    peer.Write(out);
    // Keeps reading the port for 0.3 s, which gives the cable time to take in the early PINS and
    // the complaint time to be written before the capture ends.
    bool quiet = !WaitUntil([] { return (In(0x3F8 + UART_MSR) & UART_MSR_CTS) != 0; }, 0.3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(quiet) << "the PINS before HELLO must not count";
    EXPECT_NE(err.find("COM1 -> " + peer.Address() + ": the device did not start with HELLO"), std::string::npos) << err;
}

TEST_F(CableTest, PacedSimwireTransferTakesItsLineTime)
{
    RawPeer peer;
    Boot({{1, peer.Address() + ",pace"}});
    Program(0x3F8, 0x03, 12, UART_MCR_OUT2); // 9600 8N1
    ASSERT_TRUE(peer.Accept());
    std::vector<uint8_t> out(25, 'p');
    uint64_t start = VirtualNanos();
    Send(0x3F8, out);
    // THRE alone would be too early: it rises while the last character is still being shifted out,
    // and TEMT waits for that one too.
    while (!(In(0x3F8 + UART_LSR) & UART_LSR_TEMT)) {
    }
    uint64_t elapsed = VirtualNanos() - start;
    // A character of 10 bits at 9600 takes about 1.04 ms, so 25 take 26 ms. The check asks for
    // nine tenths of that, about 23.4 ms.
    EXPECT_GE(elapsed, out.size() * simwire::CharNanos({9600, 8, 'N', 1}) * 9 / 10);
    EXPECT_EQ(peer.ReadData(out.size()), out);
}

TEST_F(CableTest, SimwireLatencyDelaysEveryMessageEachWayAndABurstIsOneMessage)
{
    constexpr uint64_t kLatency = 30 * 1000000ULL; // latency=30 (ms)
    RawPeer peer;
    Boot({{1, peer.Address() + ",latency=30"}});
    Program(0x3F8, 0x03, 1, UART_MCR_OUT2); // 115200 8N1
    ASSERT_TRUE(peer.Accept());
    peer.Hello();
    simwire::Message m;
    // PINS ends the greeting. Waiting for it keeps the greeting's own delay out of the
    // measurement.
    ASSERT_TRUE(peer.NextOf(simwire::kPins, m));

    const std::vector<uint8_t> out = {'b', 'u', 'r', 's', 't'};
    uint64_t start = VirtualNanos();
    Send(0x3F8, out);
    (void)In(0x3F8 + UART_IIR); // the program turns to something else: the burst goes
    // The first data message has to hold the whole burst; one character per message would fail the
    // payload check.
    ASSERT_TRUE(peer.NextOf(simwire::kData, m));
    EXPECT_GE(VirtualNanos() - start, kLatency);
    EXPECT_EQ(m.payload, out) << "the characters the transmitter had ready go as one message";

    // Sent before the clock starts, so the time measured belongs to the data message.
    peer.Line({115200, 8, 'N', 1});
    start = VirtualNanos();
    peer.SendData({0x42});
    std::vector<Received> got = Receive(0x3F8, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, 0x42);
    EXPECT_GE(VirtualNanos() - start, kLatency);
}

TEST_F(CableTest, LatencyOptionTakesMillisecondsOnly)
{
    for (const char* bad : {"latency=", "latency=x", "latency=-1", "latency=1s"}) {
        testing::internal::CaptureStderr();
        // "unplugged" needs no device, so the complaint about the option is the only one to be
        // expected.
        Boot({{1, std::string("unplugged,") + bad}});
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("ignoring '") + bad + "'"), std::string::npos) << err;
    }
    testing::internal::CaptureStderr();
    // A fraction and the unit "ms" are both accepted, and silently.
    Boot({{1, "unplugged,latency=0.5ms"}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ------------------------------------------------------------------ termios on a pty

// A USB-serial adapter's latency timer, as sysfs shows it, for a pty standing in for the adapter.
struct FakeLatencyTimer {
    testsupport::ScratchDir root{"vpc_uart"};
    std::string file;
    explicit FakeLatencyTimer(const std::string& ttyPath, int value)
    {
        // The last part of the path names the directory: "/dev/pts/3" gives "3".
        const std::string name = ttyPath.substr(ttyPath.rfind('/') + 1);
        const std::string dir = root.Path() + "/class/tty/" + name + "/device";
        std::filesystem::create_directories(dir);
        file = dir + "/latency_timer";
        std::ofstream(file) << value << "\n";
        // Called after the file is in place, so a lookup under the new root finds it at once. The
        // destructor sets the root back for later cases.
        SetSysfsRootForTests(root.Path());
    }
    ~FakeLatencyTimer() { SetSysfsRootForTests(""); }
    int Value() const
    {
        // Stays -1 if the file cannot be opened, which matches none of the values the cases
        // expect.
        int v = -1;
        std::ifstream(file) >> v;
        return v;
    }
};

TEST_F(CableTest, TermiosCableLowersTheLatencyTimerWhileOpenAndRestoresIt)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Must exist before the port is opened below, because the old value, 16, is what has to come
    // back.
    FakeLatencyTimer timer(name, 16);

    testing::internal::CaptureStderr();
    Boot({{1, name}});
    Program(0x3F8, 0x03, 1, UART_MCR_OUT2);
    EXPECT_EQ(timer.Value(), 1) << "the lowest the adapter allows while the program has it";
    Boot({}); // the ports are shut down: the device is given back
    EXPECT_EQ(timer.Value(), 16);

    // A timer the program may not write stays as it is, and the user is told what to do.
    ::chmod(timer.file.c_str(), 0444);
    // File modes do not stop root, so the question is whether writing is really refused and not
    // what the mode says.
    if (::access(timer.file.c_str(), W_OK) != 0) { // root may write it regardless
        Boot({{1, name}});
        Program(0x3F8, 0x03, 1, UART_MCR_OUT2);
        Boot({});
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("latency timer stays at 16 ms"), std::string::npos) << err;
        EXPECT_NE(err.find("udev rule"), std::string::npos) << err;
    } else {
        // The capture begun at the top has to end on this path too.
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(timer.Value(), 16);
    ::close(master);
    ::close(slave);
}

TEST_F(CableTest, TermiosCableCarriesDataThroughAPty)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct termios before {};
    // The case keeps its own descriptor of the slave side, so it can read the settings before,
    // during and after the cable's use of the device.
    ASSERT_EQ(::tcgetattr(slave, &before), 0);

    testing::internal::CaptureStderr();
    Boot({{1, name}});
    Program(0x3F8, 0x1B, 1, UART_MCR_OUT2 | UART_MCR_DTR | UART_MCR_RTS); // 115200 8E1
    struct termios t {};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    // A pty keeps no parity (its driver forces CS8 without PARENB); speed and raw mode it keeps.
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";

    // A terminal in its usual mode would act on several of these: it adds a CR to LF and takes
    // 0x03 for an interrupt and 0x11 for flow control.
    std::vector<uint8_t> out = {'A', 0x00, 0xFF, 0x0D, 0x0A, 0x03, 0x11};
    Send(0x3F8, out);
    std::vector<uint8_t> got;
    auto end = Clock::now() + std::chrono::seconds(5);
    while (got.size() < out.size() && Clock::now() < end) {
        // Polls in steps of 100 ms within the five seconds, since the bytes may come in several
        // pieces.
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            uint8_t buf[64];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
    }
    EXPECT_EQ(got, out) << "no output processing";

    // Adds the input side's special values: 0x13 and 0x11 stop and start output, 0x7F erases, and
    // 0xFF would be doubled by a terminal that marks parity errors.
    std::vector<uint8_t> in = {0xFF, 0x00, 0x13, 0x11, 0x0D, 0x03, 0x7F, 0xFF, 0xFF};
    ASSERT_EQ(::write(master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    std::vector<Received> rx = Receive(0x3F8, in.size());
    EXPECT_EQ(Values(rx), in) << "no input processing, 0xFF intact";
    for (const Received& r : rx) EXPECT_EQ(r.lsr & 0x1E, 0);

    Out(0x3F8 + UART_MCR, UART_MCR_OUT2 | UART_MCR_OUT1); // 406000: beyond the speed table
    In(0x3F8 + UART_LSR);
    std::string err = testing::internal::GetCapturedStderr();
    // A pty has no modem lines, which is worth a message, while the odd speed set just above must
    // pass without one.
    EXPECT_NE(err.find(std::string("COM1 -> ") + name + ": no modem lines"), std::string::npos) << err;
    EXPECT_EQ(err.find("not supported"), std::string::npos) << err;

    // Closing the port gives the terminal its former settings back; they are compared field by
    // field with the copy taken before Boot.
    ShutdownComPorts();
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_lflag, before.c_lflag) << "settings restored";
    EXPECT_EQ(t.c_cflag, before.c_cflag);
    EXPECT_EQ(t.c_iflag, before.c_iflag);
    Boot({});
    ::close(master);
    ::close(slave);
}

} // namespace
