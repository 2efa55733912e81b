// DOS and multiplex services as the host profiles answer them.
#include "machine_fixture.h"

#include <cstring>
#include <string>

namespace {

// Drives the DOS and multiplex services through register blocks: Call21 and Call2F load AX, run
// the interrupt and hand the whole block back for the case to inspect. DetectHostClass chains such
// calls into one class number, and the HostCase table ties that number to a profile name. The
// remaining cases cover memory blocks, version and error replies, and the clock functions. The
// services take no machine argument, so PowerOnWith must come before the calls that depend on its
// setting.
class DosTest : public MachineTest {};

vpc::Regs Call21(uint16_t ax, uint16_t bx = 0) {
    vpc::Regs r;
    r.ax = ax;
    r.bx = bx;
    vpc::Int21(r);
    return r;
}

vpc::Regs Call2F(uint16_t ax) {
    vpc::Regs r;
    r.ax = ax;
    vpc::Int2F(r);
    return r;
}

// The program's host detection, step by step as it asks DOS and the multiplex interrupt.
int DetectDosVersionClass() {
    // The order matters: AL of 0xFF or BH of 100 and more ends the test before BX is compared as a
    // whole. 0x3205, for example, is BL 5 with BH 50.
    vpc::Regs trueVersion = Call21(0x3306);
    if (trueVersion.al() == 0xFF || trueVersion.bh() >= 100) return 1;
    if (trueVersion.bx == 0x0A14) return 0;
    if (trueVersion.bx == 0x3205) return 8;
    if (Call21(0x3000).al() < 7) return 1;
    char title[256] = {};
    vpc::Regs query;
    query.ax = 0x168E;
    query.dx = 3;
    // One byte less than the array, so the last zero of the initialiser still ends the string if
    // the call fills CX bytes.
    query.cx = sizeof title - 1;
    query.buffer = reinterpret_cast<uint8_t*>(title);
    vpc::Int2F(query);
    return query.ax == 1 ? 7 : 1;
}

int DetectHostClass() {
    if (Call21(0x3000).al() >= 10) return 2;
    // Answers 0x00 and 0x80 settle nothing and let the probes below go on, while 0x04 hands over
    // to the DOS version test.
    switch (Call2F(0x1600).al()) {
    case 0x01:
    case 0xFF: return 3;
    case 0x04: return DetectDosVersionClass();
    case 0x00:
    case 0x80: break;
    default: return 0;
    }
    if (Call2F(0x4680).ax == 0) {
        vpc::Regs init;
        init.ax = 0x1605;
        init.dx = 1;
        vpc::Int2F(init);
        if (init.cx != 0) return 5;
        Call2F(0x1606);
        return 4;
    }
    vpc::Regs version = Call2F(0x160A);
    if (version.ax == 0) return version.cx == 2 ? 6 : 5;
    return DetectDosVersionClass();
}

struct HostCase {
    const char* profile;
    int hostClass;
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.profile << " -> " << c.hostClass; }

class HostProfileTest : public DosTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostProfileTest, DetectionLandsOnTheClassOfTheProfile) {
    PowerOnWith("TAVO_HOST", GetParam().profile);
    EXPECT_EQ(DetectHostClass(), GetParam().hostClass);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, HostProfileTest,
    ::testing::Values(HostCase{"dos", 1}, HostCase{"os2", 2}, HostCase{"win386", 3},
                      HostCase{"win30-real", 4}, HostCase{"win30-standard", 5},
                      HostCase{"win31-standard", 6}, HostCase{"win31-enhanced", 0},
                      HostCase{"win95", 7}, HostCase{"nt", 8}),
    [](const auto& p) {
        std::string name = p.param.profile;
        // The name becomes part of a googletest test name, where a hyphen is not allowed:
        // "win30-real" turns into "win30_real".
        for (char& c : name) {
            if (c == '-') c = '_';
        }
        return name;
    });

TEST_F(DosTest, UnknownProfileFallsBackToPlainDos) {
    PowerOnWith("TAVO_HOST", "amiga");
    EXPECT_EQ(DetectHostClass(), 1);
}

TEST_F(DosTest, Windows95TitleFitsTheBuffer) {
    PowerOnWith("TAVO_HOST", "win95");
    char title[4];
    // With no zero in the buffer beforehand, the terminator at index 3 can only come from the
    // call: CX 4 leaves three characters and the zero.
    std::memset(title, 'x', sizeof title);
    vpc::Regs query;
    query.ax = 0x168E;
    query.dx = 3;
    query.cx = sizeof title;
    query.buffer = reinterpret_cast<uint8_t*>(title);
    vpc::Int2F(query);
    EXPECT_EQ(query.ax, 1);
    EXPECT_EQ(title[3], 0) << "truncated and terminated within CX bytes";
    EXPECT_EQ(std::strlen(title), 3u);
}

// A paragraph is 16 bytes and a partial one is dropped: 100007 / 16 gives 6250. "0" is a real
// setting, whereas "junk" gives the same 38400 as no setting.
struct FreeCase {
    const char* bytes; // nullptr: TAVO_DOS_FREE unset
    uint16_t paragraphs;
};
void PrintTo(const FreeCase& c, std::ostream* os) { *os << (c.bytes ? c.bytes : "unset"); }

class LargestBlockTest : public DosTest, public ::testing::WithParamInterface<FreeCase> {};

TEST_P(LargestBlockTest, ImpossibleRequestFailsWithTheLargestBlock) {
    if (GetParam().bytes != nullptr) PowerOnWith("TAVO_DOS_FREE", GetParam().bytes);
    vpc::Regs r = Call21(0x4800, 0xFFFF);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 8) << "insufficient memory";
    EXPECT_EQ(r.bx, GetParam().paragraphs);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargestBlockTest,
                         ::testing::Values(FreeCase{nullptr, 38400}, FreeCase{"65536", 4096},
                                           FreeCase{"100007", 6250}, FreeCase{"0", 0},
                                           FreeCase{"junk", 38400}),
                         [](const auto& p) { return std::to_string(p.index); });

TEST_F(DosTest, FittingRequestSucceedsAndFreeingGivesItBack) {
    vpc::Regs a = Call21(0x4800, 0x1000);
    ASSERT_FALSE(a.carry);
    EXPECT_EQ(Call21(0x4800, 0xFFFF).bx, 38400 - 0x1000);
    vpc::Regs b = Call21(0x4800, 0x0100);
    ASSERT_FALSE(b.carry);
    EXPECT_NE(a.ax, b.ax);
    vpc::Regs f;
    f.ax = 0x4900;
    f.es = a.ax;
    vpc::Int21(f);
    EXPECT_FALSE(f.carry);
    // The block is reused as it stands, so the first call must have left AX and ES alone.
    vpc::Int21(f); // the same block twice
    EXPECT_TRUE(f.carry);
    EXPECT_EQ(f.ax, 9);
    // AX now holds error 9 and has to be loaded again before the next call.
    f.ax = 0x4900;
    f.es = b.ax;
    vpc::Int21(f);
    EXPECT_EQ(Call21(0x4800, 0xFFFF).bx, 38400);
}

TEST_F(DosTest, VersionsBreakFlagAndUnknownFunctions) {
    vpc::Regs v = Call21(0x3000);
    EXPECT_EQ(v.al(), 6);
    EXPECT_EQ(v.ah(), 22);
    vpc::Regs on;
    on.ax = 0x3301;
    on.dx = 1;
    vpc::Int21(on);
    vpc::Regs get = Call21(0x3300);
    EXPECT_EQ(get.dl(), 1);
    PowerOnWith("TAVO_HOST", "win386");
    EXPECT_EQ(Call21(0x3306).al(), 0xFF) << "DOS 3.30 has no true version";
    vpc::Regs bad = Call21(0x6C00);
    EXPECT_TRUE(bad.carry);
    EXPECT_EQ(bad.ax, 1);
}

TEST_F(DosTest, DateAndTimeFollowTheTimeBase) {
    PowerOnWith("TAVO_TIME_SCALE", "1000");
    // A virtual day lasts 86.4 real seconds at this scale, so the reference and the DOS date are
    // read back to back.
    vpc::DateTime before = vpc::LocalDateTime();
    vpc::Regs date = Call21(0x2A00);
    vpc::Regs time = Call21(0x2C00);
    EXPECT_EQ(date.cx, before.year);
    EXPECT_EQ(date.dh(), before.month);
    EXPECT_EQ(date.dl(), before.day);
    EXPECT_LT(date.al(), 7);
    EXPECT_LT(time.dl(), 100);
    int64_t s0 = vpc::TimeSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int64_t s1 = vpc::TimeSeconds();
    // 20 ms make 20 virtual seconds; the bound leaves one second of slack.
    EXPECT_GE(s1 - s0, 19) << "20 ms at 1000 virtual seconds per second";
}

} // namespace
