// Host checks: which operating system runs us, the Ctrl-C question, the processor, and
// small byte-order and memory helpers.
#include "tools/tools.h"

#include <csignal>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "console/message_ids.h"
#include "console/messages.h"
#include "console/trace.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "vpc/vpc.h"

namespace {

constexpr const char* kModule = "pcboot\\tools";

struct HostFinding {
    uint16_t hostClass;
    uint8_t major;
    uint8_t minor;
};

void DosVersion30(uint8_t& major, uint8_t& minor) {
    vpc::Regs r;
    r.ax = 0x3000;
    vpc::Int21(r);
    major = r.al();
    minor = r.ah();
}

// INT 2Fh 168Eh: the title of the virtual machine; only a Windows 95 DOS box answers.
bool Win95TitleQuery() {
    char title[256] = {};
    vpc::Regs r;
    r.ax = 0x168E;
    r.dx = 3;
    r.cx = 255;
    r.buffer = reinterpret_cast<uint8_t*>(title);
    vpc::Int2F(r);
    if (r.ax != 1) return false;
    title[sizeof title - 1] = '\0';
    TRACE(TP_HOST_TITLE, title);
    return true;
}

HostFinding DetectByDosVersion() {
    HostFinding h{kHostDos, 0, 0};
    vpc::Regs r;
    r.ax = 0x3306;
    vpc::Int21(r);
    if (r.al() == 0xFF || r.bh() >= 100) { // no true version (DOS before 5)
        DosVersion30(h.major, h.minor);
        return h;
    }
    h.major = r.bl();
    h.minor = r.bh();
    if (r.bx == 0x0A14) { // true version 20.10
        h.hostClass = kHostUnknown;
        return h;
    }
    if (r.bx == 0x3205) { // true version 5.50
        h.hostClass = kHostNt;
        return h;
    }
    DosVersion30(h.major, h.minor);
    h.hostClass = h.major >= 7 && Win95TitleQuery() ? kHostWin95 : kHostDos;
    return h;
}

HostFinding DetectWindows() {
    vpc::Regs r;
    r.ax = 0x1600; // enhanced-mode installation check
    vpc::Int2F(r);
    switch (r.al()) {
    case 0x01:
    case 0xFF: return {kHostWin386, 2, 0};
    case 0x04: return DetectByDosVersion();
    case 0x00:
    case 0x80: break;
    default: return {kHostUnknown, r.al(), r.ah()}; // Windows 3.x in enhanced mode among them
    }

    vpc::Regs rs;
    rs.ax = 0x4680; // real/standard mode of Windows 3.0
    vpc::Int2F(rs);
    if (rs.ax == 0) {
        vpc::Regs init;
        init.ax = 0x1605;
        init.dx = 1;
        vpc::Int2F(init);
        if (init.cx == 0) {
            vpc::Regs done;
            done.ax = 0x1606;
            done.dx = 1;
            vpc::Int2F(done);
            return {kHostWin30Cx0, 3, 0};
        }
        return {kHostWin3x, 3, 0};
    }

    vpc::Regs v;
    v.ax = 0x160A; // Windows version
    vpc::Int2F(v);
    if (v.ax == 0) return {v.cx == 2 ? kHostWin31Standard : kHostWin3x, v.bh(), v.bl()};
    return DetectByDosVersion();
}

void PrintWarning(uint16_t message) {
    PrintColour(kColourRed);
    MsgPrint(message);
    PrintColour(kColourReset);
}

} // namespace

uint16_t ClassifyHost() {
    HostFinding h{kHostOs2, 0, 0};
    DosVersion30(h.major, h.minor);
    if (h.major < 10) h = DetectWindows(); // OS/2 reports its version times ten

    TRACE(TP_HOST_CLASS, static_cast<int>(h.hostClass), static_cast<int>(h.major), static_cast<int>(h.minor));
    switch (h.hostClass) {
    case kHostUnknown: ReportAndExit(kModule, __LINE__, kReportUser, kExitHostUnknown, MsgText(97));
    case kHostDos: break;
    case kHostOs2: PrintWarning(90); break;
    case kHostNt: PrintWarning(96); break;
    default: PrintWarning(91); break;
    }
    return h.hostClass;
}

void CtrlCHandler(int signal) {
    if (signal != SIGINT)
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitUnexpectedSignal, MsgText(111), signal);

    vpc::Signal(SIGINT, SIG_IGN);
    PrintColour(kColourDarkRed);
    PrintColour(kColourBold);
    MsgPrint(112);
    PrintColour(kColourReset);

    int key = vpc::GetKey(false);
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    if (key == 'Y' || key == 'J')
        ReportAndExit(kModule, __LINE__, kReportUser, kExitUserBreak, MsgText(kMsgTerminatedByUser));

    vpc::Signal(SIGINT, CtrlCHandler);
}

void EnableBreakChecking() {
    vpc::Regs r;
    r.ax = 0x3301;
    r.dx = 1;
    vpc::Int21(r);
}

namespace {

constexpr const char* kProcessorNames[] = {"8086", "80186", "80286", "80386", "80486", "Pentium", "Pentium Pro"};
constexpr int kDivisionCycles[] = {144, 22, 22, 23, 24, 25, 25};
constexpr int kClassUnknown = 7;
constexpr double kPitTickNs = 838.0965152;
constexpr int kTimedDivisions = 800;

// A CPU that answers CPUID names its class by the family; the checks for older
// processors (shift counts, FLAGS and EFLAGS bits) are answered by any CPUID processor.
int ProcessorClass() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        const int family = static_cast<int>((eax >> 8) & 0x0F);
        return family <= 6 ? family : kClassUnknown;
    }
#endif
    return kClassUnknown;
}

} // namespace

// Times the divisions on channel 2 of the interval timer, gated through port 61h.
double EstimateProcessorMhz(int cls) {
    if (cls < 0 || cls >= kClassUnknown) return 0.0;
    vpc::Out(0x43, 0xB0); // channel 2, mode 0, binary, low and high byte
    vpc::Out(0x42, 0xFF);
    vpc::Out(0x42, 0xFF);

    vpc::Disable();
    vpc::Out(0x70, 0x80); // NMI masked
    vpc::Out(0x61, vpc::In(0x61) | 0x01);
    volatile uint16_t dividend = 0;
    volatile uint16_t divisor = 1;
    for (int i = 0; i < kTimedDivisions; ++i) dividend = static_cast<uint16_t>(dividend / divisor);
    vpc::Out(0x61, vpc::In(0x61) & ~0x01);
    vpc::Out(0x70, 0x00);
    vpc::Enable();

    vpc::Out(0x43, 0x80); // latch channel 2
    const uint8_t low = vpc::In(0x42);
    const uint8_t high = vpc::In(0x42);
    const unsigned ticks = 0xFFFFu - static_cast<unsigned>(low | high << 8);
    if (ticks == 0) return 0.0; // faster than one timer tick: no estimate
    return kDivisionCycles[cls] * static_cast<double>(kTimedDivisions) * 1000.0 / (kPitTickNs * ticks);
}

void DescribeProcessor(ProcessorDescription* out) {
    const int cls = ProcessorClass();
    std::memset(out->name, 0, sizeof out->name);
    std::strncpy(out->name, cls < kClassUnknown ? kProcessorNames[cls] : "unknown ", sizeof out->name - 1);
    out->mhz = EstimateProcessorMhz(cls);
}

void PutU16Le(uint8_t* buffer, uint16_t value) {
    buffer[0] = value & 0xFF;
    buffer[1] = value >> 8;
}

void PutU32Le(uint8_t* buffer, uint32_t value) {
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32Be(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

void ByteToHex2(uint8_t value, char* buffer) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    buffer[0] = kDigits[value >> 4];
    buffer[1] = kDigits[value & 0x0F];
}

int ToolVersionOk(uint16_t requiredVersion) { return requiredVersion < 192 ? 1 : 0; }

uint32_t DosLargestFreeBlock() {
    vpc::Regs r;
    r.ax = 0x4800;
    r.bx = 0xFFFF; // more paragraphs than real mode has
    vpc::Int21(r);
    if (!r.carry) {
        vpc::Regs release;
        release.ax = 0x4900;
        release.es = r.ax;
        vpc::Int21(release);
        return 0;
    }
    return static_cast<uint32_t>(r.bx) * 16;
}
