// The phone's faults: each one strikes in a run, and the fault plan gives each at its point as
// often as it is asked for.
#include "phonesim_fixture.h"

#include "phonesim/faults.h"

#include <functional>

namespace {

using namespace phonesimtest;

// Every case gets a phone of its own, so a fault used up or still in force in one case can't reach
// the next. The checks drive the PC side byte by byte where the point of the fault lies between
// the ACK and the answer block.
TEST_F(PhoneSimTest, FaultsTakeEffect) {
    struct Case {
        const char* what;
        KeyValues options;
        std::function<void(Pc&)> check;
    };
    const Case cases[] = {
        {"NAK of the second frame, three times", {{"nak", "frame:2*3"}},
         [](Pc& pc) {
             // The first frame passes untouched because the fault waits for frame 2. A frame sent
             // again after a NAK still counts as frame 2, so the *3 is spent on three sends of it
             // and the fourth gets its ACK.
             EXPECT_EQ(pc.Exchange(0x21, {}).mi, 0x22);
             for (int i = 0; i < 3; ++i) EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x21, {})), 0x15);
             EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x21, {})), 0x06);
             EXPECT_EQ(pc.ReadBlock().mi, 0x22);
         }},
        {"rubbish instead of the ACK", {{"rubbish", "mi:0x21"}, {"rubbish-byte", "0x42"}},
         [](Pc& pc) {
             EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x21, {})), 0x42);
             // Without a count the fault strikes once, so the same command now works.
             EXPECT_EQ(pc.Exchange(0x21, {}).mi, 0x22);
         }},
        {"silence from the flash size on", {{"silence", "mi:0x21"}},
         [](Pc& pc) {
             // 0x32 is answered here and not after the fault, which shows that the silence covers
             // later commands too and not just the one that set it off.
             EXPECT_EQ(pc.Exchange(0x32, {0}).mi, 0x33);
             EXPECT_FALSE(pc.SendFrame(Pc::ControlFrame(0x21, {}), 500));
             EXPECT_FALSE(pc.SendFrame(Pc::ControlFrame(0x32, {0}), 500));
         }},
        {"one answer with a wrong check byte", {{"bad-check", "0x22"}},
         [](Pc& pc) {
             EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x21, {})), 0x06);
             // Passing false keeps ReadBlock from acknowledging, so the NAK below is the only
             // reply the phone sees. The point 0x22 is the MI of the phone's answer, not of the
             // PC's command.
             EXPECT_FALSE(pc.ReadBlock(2000, false).ok);
             pc.Send(0x15);
             const Block again = pc.ReadBlock();
             EXPECT_TRUE(again.ok);
             EXPECT_EQ(again.mi, 0x22);
         }},
        {"an error report at the erase", {{"error", "mi:0x50 0x60 0x02 0x05"}},
         [](Pc& pc) {
             const Block b = pc.Exchange(0x50, {0x10});
             EXPECT_EQ(b.mi, 0x18);
             EXPECT_EQ(b.data, (Bytes{0x60, 0x02, 0x05}));
         }},
        {"an error report in place of a record's ACK", {{"error", "record:2 0x70 0x01 0x00 0x10 0x00"}},
         [](Pc& pc) {
             ASSERT_EQ(pc.Exchange(0x50, {0x10}).mi, 0x51);
             EXPECT_EQ(pc.SendFrame(Pc::DataRecord(0x1000, Bytes(8, 1))), 0x06);
             // 0xFF is the first lead byte of the report block, standing where 0x06 would be.
             EXPECT_EQ(pc.SendFrame(Pc::DataRecord(0x1008, Bytes(8, 1))), 0xFF);
         }},
        {"a text before the answer", {{"text", "mi:0x21 HELLO PC"}},
         [](Pc& pc) {
             // Exchange acknowledges the text block, and the phone then sends the real answer
             // without being asked again.
             const Block t = pc.Exchange(0x21, {});
             EXPECT_EQ(t.mi, 0x20);
             EXPECT_EQ(std::string(t.data.begin(), t.data.end()), "HELLO PC");
             EXPECT_EQ(pc.ReadBlock().mi, 0x22);
         }},
        {"a text in place of the answer", {{"text-instead", "mi:0x21 NO SIZE"}},
         [](Pc& pc) {
             const Block t = pc.Exchange(0x21, {});
             EXPECT_EQ(t.mi, 0x20);
             EXPECT_EQ(std::string(t.data.begin(), t.data.end()), "NO SIZE");
             EXPECT_FALSE(pc.Read(400)); // the exchange ends with the text
             EXPECT_EQ(pc.Exchange(0x21, {}).mi, 0x22);
         }},
        {"a text in place of a record's ACK", {{"text-instead", "record:1 RECORD TAKEN"}},
         [](Pc& pc) {
             ASSERT_EQ(pc.Exchange(0x50, {0x10}).mi, 0x51);
             EXPECT_EQ(pc.SendFrame(Pc::DataRecord(0x1000, Bytes(8, 1))), 0xFF);
             // SendFrame has already taken the first of the three lead bytes, so ReadBlock would
             // lose its place here. The block is read by hand: two more lead bytes, then 1 + 1 +
             // 12 + 1 = 15 bytes.
             const Bytes rest = pc.ReadBytes(2, 500);
             ASSERT_EQ(rest, (Bytes{0xFF, 0xFF}));
             const Bytes body = pc.ReadBytes(15, 500); // N, MI, the text, check
             ASSERT_EQ(body.size(), 15u);
             EXPECT_EQ(body[1], 0x20);
             EXPECT_EQ(std::string(body.begin() + 2, body.end() - 1), "RECORD TAKEN");
             // The text block needs its own ACK before the next record goes out.
             pc.Send(0x06);
             EXPECT_EQ(pc.SendFrame(Pc::DataRecord(0x1008, Bytes(8, 2))), 0x06);
             // The record before the text was programmed all the same.
             const Block area = pc.Exchange(0xC8, {0x00, 0x10, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00});
             // The request gives 0x1000 and 0x1004 low byte first, unlike a record's address. The
             // answer repeats the start address and then holds four bytes of the first record.
             EXPECT_EQ(area.data, (Bytes{0x00, 0x10, 0x00, 0x00, 1, 1, 1, 1}));
         }},
        {"odd data in an answer of the right MI", {{"answer-data", "mi:0x53@2 10 00 00"}, {"answer-data", "mi:0x21 08"}},
         [](Pc& pc) {
             const Bytes area{0, 0, 0, 0, 0, 0x01, 0xFF, 0xFF};
             // With @2 the first 0x53 gets its true answer. The second keeps the MI 0x54 but
             // carries the bytes from the option.
             EXPECT_EQ(pc.Exchange(0x53, area).data, (Bytes{0x00, 0, 1}));
             const Block odd = pc.Exchange(0x53, area);
             EXPECT_EQ(odd.mi, 0x54);
             EXPECT_EQ(odd.data, (Bytes{0x10, 0x00, 0x00}));
             const Block size = pc.Exchange(0x21, {});
             EXPECT_EQ(size.mi, 0x22);
             EXPECT_EQ(size.data, Bytes{0x08});
         }},
        {"an unknown MI in place of the answer", {{"unknown-mi", "mi:0x21 0x77"}},
         [](Pc& pc) { EXPECT_EQ(pc.Exchange(0x21, {}).mi, 0x77); }},
        {"a stray character in front of the answer, once", {{"stray", "mi:0x21@2"}},
         [](Pc& pc) {
             EXPECT_EQ(pc.Exchange(0x21, {}).mi, 0x22);
             EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x21, {})), 0x06);
             // The ACK came clean. The stray 0x3F, used when the option names no byte, sits
             // between it and the first lead byte.
             EXPECT_EQ(pc.ReadBytes(2, 1000), (Bytes{0x3F, 0xFF}));
             // The rest of the spoilt block must be gone before the NAK, or ReadBlock would start
             // in the middle of it.
             pc.Drain(300);
             pc.Send(0x15); // the phone repeats its block whole, without the stray character
             const Block again = pc.ReadBlock();
             EXPECT_TRUE(again.ok);
             EXPECT_EQ(again.mi, 0x22);
             EXPECT_EQ(pc.Exchange(0x21, {}).mi, 0x22);
         }},
        {"a stray character of its own in front of an error report", {{"stray", "mi:0x55 0x53"}},
         [](Pc& pc) {
             EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x55, {0x00, 0x7F})), 0x06); // no such block
             // The second value of the option replaces the usual 0x3F.
             EXPECT_EQ(pc.ReadBytes(1, 1000), Bytes{0x53});
             const Block report = pc.ReadBlock();
             EXPECT_EQ(report.mi, 0x18);
             EXPECT_EQ(report.data.at(0), 0x60);
         }},
        {"a stray character in front of a record's ACK", {{"stray", "record:1"}},
         [](Pc& pc) {
             ASSERT_EQ(pc.Exchange(0x50, {0x10}).mi, 0x51);
             // SendFrame returns just the first byte, so it sees the stray one and the ACK is
             // still to be read.
             EXPECT_EQ(pc.SendFrame(Pc::DataRecord(0x1000, Bytes(8, 1))), 0x3F);
             EXPECT_EQ(pc.ReadBytes(1, 1000), Bytes{0x06});
         }},
        {"a stray character after the ACK of a command without an answer block", {{"stray", "mi:0x82"}},
         [](Pc& pc) {
             EXPECT_EQ(pc.SendFrame(Pc::ControlFrame(0x82, {})), 0x06);
             EXPECT_EQ(pc.ReadBytes(1, 1000), Bytes{0x3F});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartPhone(With(kTsw, c.options));
        // Set before any frame goes out, since bytes received as garbled on unlike lines are
        // queued as 0.
        pc().SetLine(115200, "8E1");
        c.check(pc());
        // A check could pass with the fault never having struck, so the log must show at least
        // one.
        EXPECT_GE(Logged({"\"fault\""}), 1u);
    }
}

TEST(PhonesimFaultPlan, EachFaultStrikesAtItsPointAsOftenAsGiven) {
    phonesim::Options o;
    std::string error;
    for (const auto& [k, v] : KeyValues{{"nak", "mi:0x21@2*2"}, {"error", "record:3 0x70"}, {"bad-check", "0x22*all"},
                                        {"text", "frame:1 A"}, {"text", "frame:1 B"}}) {
        ASSERT_TRUE(phonesim::ApplyOption(o, k, v, error)) << error;
    }
    phonesim::FaultPlan plan(o.faults);
    using phonesim::FaultKind;
    // Builds the point of a control block from the PC. The occurrence counts blocks of that MI,
    // while the frame number counts frames.
    auto block = [](uint32_t frame, uint8_t mi, uint32_t occurrence) {
        phonesim::FaultAt at;
        at.frame = frame;
        at.control = true;
        at.mi = mi;
        at.miOccurrence = occurrence;
        return at;
    };
    EXPECT_FALSE(plan.Take(FaultKind::Nak, block(1, 0x21, 1)));
    // The count *2 belongs to the point: two takes at the same occurrence use it up.
    EXPECT_TRUE(plan.Take(FaultKind::Nak, block(2, 0x21, 2)));
    EXPECT_TRUE(plan.Take(FaultKind::Nak, block(2, 0x21, 2)));
    EXPECT_FALSE(plan.Take(FaultKind::Nak, block(2, 0x21, 2))); // both uses taken
    EXPECT_FALSE(plan.Take(FaultKind::Error, block(2, 0x21, 2))); // another kind's point

    // A data record has no MI, so control and mi keep their defaults and the record number alone
    // must match.
    phonesim::FaultAt record;
    record.frame = 3;
    record.record = 3;
    EXPECT_FALSE(plan.Take(FaultKind::Error, block(3, 0x00, 1))); // a control block is no record
    EXPECT_TRUE(plan.Take(FaultKind::Error, record));
    EXPECT_FALSE(plan.Take(FaultKind::Error, record));

    phonesim::FaultAt own;
    own.own = true;
    own.mi = 0x22;
    // With *all the count never runs out; twelve takes stand for any number.
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(plan.Take(FaultKind::BadCheck, own)) << i;
    EXPECT_FALSE(plan.Take(FaultKind::BadCheck, block(1, 0x22, 1))); // the PC's 0x22 is not the phone's

    // Two faults of one kind at one point: one after the other.
    const phonesim::Fault* a = plan.Take(FaultKind::Text, block(1, 0x21, 1));
    const phonesim::Fault* b = plan.Take(FaultKind::Text, block(1, 0x21, 1));
    ASSERT_TRUE(a && b);
    // Each fault has one use, so the second take falls through to the next in the list. "AB" also
    // pins the order to that of the options.
    EXPECT_EQ(a->text + b->text, "AB");
    EXPECT_FALSE(plan.Take(FaultKind::Text, block(1, 0x21, 1)));
}

} // namespace
