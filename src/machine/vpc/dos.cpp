// DOS (INT 21h) and the multiplex interrupt (INT 2Fh), answering as the host profile says.
#include "vpc/internal.h"
#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace vpc {
namespace {

// What each host answers. The program's detection walks INT 21h 30h, INT 2Fh 1600h, 4680h,
// 1605h/1606h, 160Ah, then INT 21h 3306h and INT 2Fh 168Eh; the answers below lead it to
// the class of each profile:
//
// profile         30h    1600h AL  4680h  1605h CX  160Ah BX/CX  3306h BX  168Eh  class
// dos             6.22   -         -      -         -            1606h     -      1  (3306h: not NT, < 7)
// os2             20.30  -         -      -         -            1E14h     -      2  (major >= 10)
// win386          3.30   FFh       -      -         -            n/s       -      3
// win30-real      5.00   00h       AX=0   0         -            0005h     -      4
// win30-standard  5.00   80h       AX=0   1         -            0005h     -      5
// win31-standard  5.00   00h       -      -         030Ah / 2    0005h     -      6
// win31-enhanced  6.00   03h       -      -         030Ah / 3    0006h     -      0  (enhanced mode)
// win95           7.00   04h       -      -         0400h / 3    0007h     AX=1   7
// nt              5.00   -         -      -         -            3205h     -      8  (true 5.50)
//
// "-" is a call nobody answers (registers come back unchanged), "n/s" a DOS before 5.0
// (3306h returns AL = FFh).
struct HostProfile {
    const char* name;
    uint8_t dosMajor, dosMinor;
    uint16_t trueVersion;    // BX of 3306h (BL major, BH minor); 0: not supported
    int mux1600;             // AL after 1600h; -1: unanswered
    uint8_t mux1600Minor;    // AH after 1600h
    bool answers4680;        // AX = 0 after 4680h
    int cx1605;              // CX after 1605h; -1: unanswered
    uint16_t windowsVersion; // BX after 160Ah (BH major, BL minor); 0: unanswered
    uint16_t windowsMode;    // CX after 160Ah: 2 standard, 3 enhanced
    const char* title;       // 168Eh DX = 3; nullptr: unanswered
};

constexpr HostProfile kProfiles[] = {
    {"dos", 6, 22, 0x1606, -1, 0, false, -1, 0, 0, nullptr},
    {"os2", 20, 30, 0x1E14, -1, 0, false, -1, 0, 0, nullptr},
    {"win386", 3, 30, 0, 0xFF, 0, false, -1, 0, 0, nullptr},
    {"win30-real", 5, 0, 0x0005, 0x00, 0, true, 0, 0, 0, nullptr},
    {"win30-standard", 5, 0, 0x0005, 0x80, 0, true, 1, 0, 0, nullptr},
    {"win31-standard", 5, 0, 0x0005, 0x00, 0, false, -1, 0x030A, 2, nullptr},
    {"win31-enhanced", 6, 0, 0x0006, 0x03, 0x0A, false, -1, 0x030A, 3, nullptr},
    {"win95", 7, 0, 0x0007, 0x04, 0x00, false, -1, 0x0400, 3, "DOS-Box"},
    {"nt", 5, 0, 0x3205, -1, 0, false, -1, 0, 0, nullptr},
};

const HostProfile& Profile() {
    int index = core::CurrentSetup().hostProfile;
    if (index < 0 || index >= static_cast<int>(std::size(kProfiles))) index = 0;
    return kProfiles[index];
}

// DOS error codes.
constexpr uint16_t kErrInvalidFunction = 1;
constexpr uint16_t kErrInsufficientMemory = 8;
constexpr uint16_t kErrInvalidBlock = 9;

// The memory DOS has left for the program: one pool of paragraphs ending at the 640K line.
struct MemoryPool {
    std::mutex m;
    uint32_t base = 0;
    uint32_t size = 0;                   // paragraphs
    std::map<uint32_t, uint32_t> blocks; // segment -> paragraphs

    // The largest gap and where it starts.
    uint32_t Largest(uint32_t& where) const {
        uint32_t best = 0, cursor = base;
        where = base;
        for (const auto& [seg, paras] : blocks) {
            if (seg - cursor > best) {
                best = seg - cursor;
                where = cursor;
            }
            cursor = seg + paras;
        }
        if (base + size - cursor > best) {
            best = base + size - cursor;
            where = cursor;
        }
        return best;
    }
};

MemoryPool& Pool() {
    static auto* pool = new MemoryPool;
    return *pool;
}

// Far addresses of handlers for INT 21h 25h/35h: a handler gets one when first asked for.
struct FarPointers {
    std::mutex m;
    std::vector<Isr> handlers;
};
FarPointers& Fars() {
    static auto* fars = new FarPointers;
    return *fars;
}
constexpr uint32_t kHandlerSegment = 0xC800;

Isr IsrAtFarPointer(uint32_t far) {
    if (far == 0 || (far >> 16) != kHandlerSegment) return nullptr;
    FarPointers& f = Fars();
    std::lock_guard<std::mutex> lock(f.m);
    uint32_t index = (far & 0xFFFF) - 1;
    return index < f.handlers.size() ? f.handlers[index] : nullptr;
}

std::atomic<bool> breakChecking{false};

void DateAndTime(Regs& r, bool date) {
    int64_t epochNanos = core::VirtualEpochNanos();
    time_t secs = static_cast<time_t>(epochNanos / 1000000000LL);
    struct tm local {};
    localtime_r(&secs, &local);
    if (date) {
        r.cx = static_cast<uint16_t>(local.tm_year + 1900);
        r.dx = static_cast<uint16_t>(((local.tm_mon + 1) << 8) | local.tm_mday);
        r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | local.tm_wday);
    } else {
        int hundredths = static_cast<int>((epochNanos % 1000000000LL) / 10000000LL);
        r.cx = static_cast<uint16_t>((local.tm_hour << 8) | local.tm_min);
        r.dx = static_cast<uint16_t>((local.tm_sec << 8) | hundredths);
    }
}

void SetAl(Regs& r, uint8_t al) { r.ax = static_cast<uint16_t>((r.ax & 0xFF00) | al); }

} // namespace

uint32_t IsrFarPointer(Isr handler) {
    if (handler == nullptr) return 0;
    FarPointers& f = Fars();
    std::lock_guard<std::mutex> lock(f.m);
    for (size_t i = 0; i < f.handlers.size(); ++i) {
        if (f.handlers[i] == handler) return (kHandlerSegment << 16) | static_cast<uint32_t>(i + 1);
    }
    f.handlers.push_back(handler);
    return (kHandlerSegment << 16) | static_cast<uint32_t>(f.handlers.size());
}

void Int21(Regs& r) {
    core::RequireOn();
    core::InterruptPoint();
    const HostProfile& host = Profile();
    if (r.ah() != 0x07) core::PollBreak(); // 07h is the one console input without break check
    r.carry = false;
    switch (r.ah()) {
    case 0x01: SetAl(r, static_cast<uint8_t>(GetKey(true))); break;
    case 0x07:
    case 0x08: SetAl(r, static_cast<uint8_t>(GetKey(false))); break;
    case 0x0B: SetAl(r, KeyAvailable() ? 0xFF : 0x00); break;
    case 0x25: SetVector(r.al(), IsrAtFarPointer((static_cast<uint32_t>(r.ds) << 16) | r.dx)); break;
    case 0x35: {
        uint32_t far = IsrFarPointer(GetVector(r.al()));
        r.es = static_cast<uint16_t>(far >> 16);
        r.bx = static_cast<uint16_t>(far & 0xFFFF);
        break;
    }
    case 0x2A: DateAndTime(r, true); break;
    case 0x2C: DateAndTime(r, false); break;
    case 0x30:
        r.ax = static_cast<uint16_t>((host.dosMinor << 8) | host.dosMajor);
        r.bx = 0xFF00; // OEM: the usual one; no serial number
        r.cx = 0;
        break;
    case 0x33:
        switch (r.al()) {
        case 0x00: r.dx = static_cast<uint16_t>((r.dx & 0xFF00) | (breakChecking ? 1 : 0)); break;
        case 0x01: breakChecking = (r.dl() & 1) != 0; break;
        case 0x05: r.dx = static_cast<uint16_t>((r.dx & 0xFF00) | 3); break; // booted from C:
        case 0x06:
            if (host.trueVersion == 0) {
                SetAl(r, 0xFF);
            } else {
                r.bx = host.trueVersion;
                r.dx = 0x1000; // revision 0, DOS in the HMA
            }
            break;
        default: SetAl(r, 0xFF); break;
        }
        break;
    case 0x48: {
        MemoryPool& pool = Pool();
        std::lock_guard<std::mutex> lock(pool.m);
        uint32_t where = 0;
        uint32_t largest = pool.Largest(where);
        if (r.bx > largest) {
            r.carry = true;
            r.ax = kErrInsufficientMemory;
            r.bx = static_cast<uint16_t>(largest);
        } else {
            pool.blocks[where] = r.bx;
            r.ax = static_cast<uint16_t>(where);
        }
        break;
    }
    case 0x49: {
        MemoryPool& pool = Pool();
        std::lock_guard<std::mutex> lock(pool.m);
        if (pool.blocks.erase(r.es) == 0) {
            r.carry = true;
            r.ax = kErrInvalidBlock;
        }
        break;
    }
    default:
        r.carry = true;
        r.ax = kErrInvalidFunction;
        break;
    }
}

void Int2F(Regs& r) {
    core::RequireOn();
    core::InterruptPoint();
    const HostProfile& host = Profile();
    switch (r.ax) {
    case 0x1A00:
        if (AnsiDriverPresent()) SetAl(r, 0xFF);
        break;
    case 0x1600:
        if (host.mux1600 >= 0) r.ax = static_cast<uint16_t>((host.mux1600Minor << 8) | host.mux1600);
        break;
    case 0x4680:
        if (host.answers4680) r.ax = 0;
        break;
    case 0x1605:
        if (host.cx1605 >= 0) r.cx = static_cast<uint16_t>(host.cx1605);
        break;
    case 0x1606: break; // the end-of-initialisation broadcast needs no answer
    case 0x160A:
        if (host.windowsVersion != 0) {
            r.ax = 0;
            r.bx = host.windowsVersion;
            r.cx = host.windowsMode;
        }
        break;
    case 0x168E:
        if (host.title == nullptr) break;
        if (r.dx != 3 || r.buffer == nullptr || r.cx == 0) {
            r.ax = 0;
            break;
        }
        {
            size_t n = std::strlen(host.title);
            if (n > static_cast<size_t>(r.cx) - 1) n = static_cast<size_t>(r.cx) - 1;
            std::memcpy(r.buffer, host.title, n);
            r.buffer[n] = 0;
            r.ax = 1;
        }
        break;
    default: break; // nobody answers: registers come back as they went
    }
}

namespace core {

int FindHostProfile(const char* name) {
    for (size_t i = 0; i < std::size(kProfiles); ++i) {
        if (std::strcmp(kProfiles[i].name, name) == 0) return static_cast<int>(i);
    }
    return -1;
}

bool BreakCheckingOn() { return breakChecking; }

void ResetDos() {
    MemoryPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.m);
    uint32_t paragraphs = CurrentSetup().dosFreeBytes / 16;
    if (paragraphs > 0xFEFF) paragraphs = 0xFEFF;
    pool.size = paragraphs;
    pool.base = paragraphs <= 0x9F00 ? 0xA000 - paragraphs : 0x0100;
    pool.blocks.clear();
    breakChecking = false;
}

} // namespace core
} // namespace vpc
