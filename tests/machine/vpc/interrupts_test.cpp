// The 8259 pair and the virtual CPU: masks, EOI, priority, delivery from the machine's loop while the program is away, cli.
#include "machine_fixture.h"
#include "vpc/internal.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Raises request lines with SetIrqLine and watches which handlers run, on which thread and in what
// order. A request passes the mask of its controller, for the slave also the cascade input of the
// master, then the CPU's interrupt flag, and reaches the handler set for its vector. Handlers
// report through the shared counters and the order string, and it is their end-of-interrupt
// command that lets the same request in again. The last case leaves the controllers aside and
// checks how an event ends a pause.
constexpr uint16_t kMasterCmd = 0x20, kMasterImr = 0x21, kSlaveCmd = 0xA0, kSlaveImr = 0xA1;
// The same number as kMasterCmd by coincidence: here it is the command byte, there the port it is
// written to.
constexpr uint8_t kEoi = 0x20;

std::atomic<int> calls{0};
std::atomic<bool> onOtherThread{false};
std::atomic<bool> ifClearInHandler{false};
std::thread::id mainThread;
// Handlers append to order on another thread, so a case holds this mutex while it looks, and must
// let go before it waits for a handler.
std::mutex orderMutex;
std::string order;

void Note(char c) {
    std::lock_guard<std::mutex> lock(orderMutex);
    order += c;
}

void HandlerWithEoi() {
    onOtherThread = std::this_thread::get_id() != mainThread;
    // 0x200 is the interrupt flag. It is read before the Disable and Enable below, which would
    // change what is being recorded.
    ifClearInHandler = (vpc::SaveFlags() & 0x200) == 0;
    vpc::Disable(); // a handler's cli/sti must not deadlock on the CPU it holds
    vpc::Enable();
    ++calls;
    vpc::Out(kMasterCmd, kEoi);
}
// Leaves the request in service until the case itself writes the end-of-interrupt command.
void HandlerWithoutEoi() { ++calls; }
void Irq3() { Note('3'); vpc::Out(kMasterCmd, kEoi); }
void Irq4() { Note('4'); vpc::Out(kMasterCmd, kEoi); }
void Irq10() {
    Note('A');
    // A slave request is in service on both controllers, so each gets its own command.
    vpc::Out(kSlaveCmd, kEoi);
    vpc::Out(kMasterCmd, kEoi);
}

void Unmask(uint16_t imrPort, int bit) {
    // Clears one bit and keeps the rest: bit 4 on a mask of 0xFF leaves 0xEF.
    vpc::Out(imrPort, static_cast<uint8_t>(vpc::In(imrPort) & ~(1u << bit)));
}

void Pulse(int irq) {
    vpc::SetIrqLine(irq, true);
    vpc::SetIrqLine(irq, false);
}

class InterruptsTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        calls = 0;
        onOtherThread = false;
        ifClearInHandler = false;
        mainThread = std::this_thread::get_id();
        order.clear();
    }
    // For things that must not happen there is nothing to wait for, so the case gives a wrong
    // delivery 30 ms to show itself.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
};

TEST_F(InterruptsTest, DeliversOnTheIrqThreadWithInterruptsOffAndTakesOneRequestPerEdge) {
    // Master vectors start at 8, so IRQ 4 arrives at 0x0C.
    vpc::SetVector(0x0C, HandlerWithEoi);
    Unmask(kMasterImr, 4);
    vpc::SetIrqLine(4, true);
    ASSERT_TRUE(WaitFor([] { return calls == 1; }));
    EXPECT_TRUE(onOtherThread);
    EXPECT_TRUE(ifClearInHandler);
    Settle();
    EXPECT_EQ(calls, 1) << "a line held high is one request";
    vpc::SetIrqLine(4, false);
    vpc::SetIrqLine(4, true);
    EXPECT_TRUE(WaitFor([] { return calls == 2; }));
}

TEST_F(InterruptsTest, MaskedRequestStaysLatchedUntilUnmasked) {
    vpc::SetVector(0x0C, HandlerWithEoi);
    vpc::Out(kMasterImr, 0xFF);
    EXPECT_EQ(vpc::In(kMasterImr), 0xFF);
    Pulse(4);
    Settle();
    EXPECT_EQ(calls, 0);
    vpc::Out(kMasterCmd, 0x0A); // OCW3: read IRR
    // Bit 4 stands for IRQ 4: the request is still there although Pulse has already lowered the
    // line.
    EXPECT_EQ(vpc::In(kMasterCmd) & 0x10, 0x10);
    Unmask(kMasterImr, 4);
    EXPECT_EQ(vpc::In(kMasterImr), 0xEF);
    EXPECT_TRUE(WaitFor([] { return calls == 1; }));
}

TEST_F(InterruptsTest, NoFurtherRequestBeforeTheEndOfInterrupt) {
    vpc::SetVector(0x0C, HandlerWithoutEoi);
    Unmask(kMasterImr, 4);
    Pulse(4);
    ASSERT_TRUE(WaitFor([] { return calls == 1; }));
    vpc::Out(kMasterCmd, 0x0B); // OCW3: read ISR
    EXPECT_EQ(vpc::In(kMasterCmd), 0x10);
    Pulse(4);
    Settle();
    EXPECT_EQ(calls, 1) << "IRQ 4 is still in service";
    // The second pulse was latched during the first service; ending that service is enough to
    // deliver it, without a new edge.
    vpc::Out(kMasterCmd, kEoi);
    EXPECT_TRUE(WaitFor([] { return calls == 2; }));
}

TEST_F(InterruptsTest, CliHoldsRequestsOffAndStiTakesThemByPriority) {
    vpc::SetVector(0x0B, Irq3);
    vpc::SetVector(0x0C, Irq4);
    Unmask(kMasterImr, 3);
    Unmask(kMasterImr, 4);
    vpc::Disable();
    vpc::Disable(); // cli twice is still one cli
    EXPECT_EQ(vpc::SaveFlags() & 0x200, 0u);
    // IRQ 4 is raised first on purpose: "34" can then only come from priority and not from
    // arrival.
    Pulse(4);
    Pulse(3);
    Settle();
    {
        // The extra scope releases the mutex before Enable. Held any longer, it would block Note
        // in the handler, and the wait below locks it again.
        std::lock_guard<std::mutex> lock(orderMutex);
        EXPECT_EQ(order, "");
    }
    vpc::Enable();
    EXPECT_NE(vpc::SaveFlags() & 0x200, 0u);
    EXPECT_TRUE(WaitFor([] {
        std::lock_guard<std::mutex> lock(orderMutex);
        return order.size() == 2;
    }));
    std::lock_guard<std::mutex> lock(orderMutex);
    EXPECT_EQ(order, "34") << "IRQ 3 has the higher priority";
}

TEST_F(InterruptsTest, PendingRequestIsTakenBeforeTheNextCli) {
    vpc::SetVector(0x0C, Irq4);
    Unmask(kMasterImr, 4);
    // Taken while interrupts are on, so restoring it acts as the sti of this case.
    vpc::Flags saved = vpc::SaveFlags();
    vpc::Disable();
    Pulse(4);
    vpc::RestoreFlags(saved);
    vpc::Disable(); // waits for the handler of the request pending at sti
    {
        std::lock_guard<std::mutex> lock(orderMutex);
        EXPECT_EQ(order, "4");
    }
    vpc::Enable();
}

TEST_F(InterruptsTest, SlaveRequestArrivesThroughTheCascadeAtVector72) {
    vpc::SetVector(0x72, Irq10);
    vpc::Out(kMasterImr, static_cast<uint8_t>(vpc::In(kMasterImr) | 0x04));
    // IRQ 10 is input 2 of the slave, and vector 0x72 is its base 0x70 plus 2.
    Unmask(kSlaveImr, 2);
    Pulse(10);
    Settle();
    {
        std::lock_guard<std::mutex> lock(orderMutex);
        EXPECT_EQ(order, "") << "the cascade input of the master is masked";
    }
    Unmask(kMasterImr, 2);
    EXPECT_TRUE(WaitFor([] {
        std::lock_guard<std::mutex> lock(orderMutex);
        return order == "A";
    }));
    vpc::Out(kMasterCmd, 0x0B);
    vpc::Out(kSlaveCmd, 0x0B);
    // Irq10 notes its letter before it sends its two commands, so the in-service registers may
    // need a moment to read 0.
    EXPECT_TRUE(WaitFor([] { return vpc::In(kMasterCmd) == 0 && vpc::In(kSlaveCmd) == 0; }));
}

TEST_F(InterruptsTest, RequestWithoutHandlerIsAcknowledgedAsByTheBios) {
    vpc::SetVector(0x0B, Irq3);
    Unmask(kMasterImr, 3);
    Unmask(kMasterImr, 4);
    Pulse(4); // vector 0Ch is empty
    Settle();
    Pulse(3);
    EXPECT_TRUE(WaitFor([] {
        std::lock_guard<std::mutex> lock(orderMutex);
        return order == "3";
    })) << "IRQ 4 left nothing in service";
}

TEST_F(InterruptsTest, InitialisationMovesTheVectorBaseAndClearsTheMask) {
    vpc::Out(kMasterCmd, 0x11); // ICW1: edge, cascade, ICW4 follows
    vpc::Out(kMasterImr, 0x50); // ICW2: vector base
    vpc::Out(kMasterImr, 0x04); // ICW3: slave on input 2
    vpc::Out(kMasterImr, 0x01); // ICW4: 8086 mode
    EXPECT_EQ(vpc::In(kMasterImr), 0x00) << "the ICWs were not taken for masks";
    vpc::Out(kMasterImr, 0xEF);
    // Base 0x50 plus input 4.
    vpc::SetVector(0x54, Irq4);
    Pulse(4);
    EXPECT_TRUE(WaitFor([] {
        std::lock_guard<std::mutex> lock(orderMutex);
        return order == "4";
    }));
}

TEST_F(InterruptsTest, VectorsThroughDosKeepTheirHandler) {
    vpc::SetVector(0x0C, Irq4);
    vpc::Regs r;
    r.ax = 0x350C;
    vpc::Int21(r);
    // DOS hands a vector out in ES:BX and takes it back in DS:DX. These 32 bits must lead back to
    // the same handler, whatever the size of a native function pointer.
    uint32_t saved = (static_cast<uint32_t>(r.es) << 16) | r.bx;
    EXPECT_NE(saved, 0u);
    vpc::SetVector(0x0C, Irq3);
    vpc::Regs set;
    set.ax = 0x250C;
    set.ds = static_cast<uint16_t>(saved >> 16);
    set.dx = static_cast<uint16_t>(saved & 0xFFFF);
    vpc::Int21(set);
    EXPECT_EQ(vpc::GetVector(0x0C), &Irq4);
}

// A busy-wait that pauses again (a clock read) before it looks at what ended its last pause
// must not sleep once more: the event is still unseen by the program.
TEST_F(InterruptsTest, TheEventThatEndsAPauseLeavesTheNextPauseFree) {
    using Clock = std::chrono::steady_clock;
    constexpr uint32_t kLongPauseMicros = 400000; // far above any scheduling delay
    vpc::SignalEvent();
    vpc::core::IoPause(kLongPauseMicros); // returns at once: something happened before it
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        vpc::SignalEvent();
    });
    const auto t0 = Clock::now();
    vpc::core::IoPause(kLongPauseMicros); // ended by the event
    const auto t1 = Clock::now();
    vpc::core::IoPause(kLongPauseMicros);
    const auto t2 = Clock::now();
    other.join();
    // The event comes after about 30 ms and an undisturbed pause lasts 400, so the limit of 300
    // separates the two.
    EXPECT_LT(t1 - t0, std::chrono::milliseconds(300)) << "the event ends the pause";
    EXPECT_LT(t2 - t1, std::chrono::milliseconds(150)) << "the next pause must not sleep";
}

} // namespace
