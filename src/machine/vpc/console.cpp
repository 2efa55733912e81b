// The console (code page 437 out, UTF-8 on a UTF-8 terminal) and the keyboard (standard input,
// raw while a key is read from a terminal).
#include "vpc/internal.h"
#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <strings.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace vpc {
namespace {

// Code page 437, 0x80..0xFF, as Unicode.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool LocaleIsUtf8() {
    // The first of these that is set decides, as for the C library.
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        value = std::getenv(name);
        if (value != nullptr && *value != 0) break;
        value = nullptr;
    }
    if (value == nullptr) return false;
    return strcasestr(value, "utf-8") != nullptr || strcasestr(value, "utf8") != nullptr;
}

// The first failure of a write to standard output (errno), 0 while every write got through.
std::atomic<int> stdoutFailure{0};

void WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            // The console is gone (a closed pipe, a full disk): the run goes on, and its end
            // says so.
            int expected = 0;
            if (fd == STDOUT_FILENO) stdoutFailure.compare_exchange_strong(expected, n < 0 ? errno : EIO);
            return;
        }
    }
}

// The last character that reached a terminal, so that the shell's prompt can start on a line
// of its own, as the DOS shell's does, after a message that ends without a line feed.
std::atomic<char> lastTerminalByte{'\n'};

int VFormatTo(int fd, const char* format, va_list args) {
    char small[1024];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return n;
    if (static_cast<size_t>(n) < sizeof small) {
        ConsoleWrite(fd, small, static_cast<size_t>(n));
        return n;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    ConsoleWrite(fd, big.data(), static_cast<size_t>(n));
    return n;
}

// ---------------------------------------------------------------- keyboard
// Read by the signal path too: only plain values and async-signal-safe calls.
struct Terminal {
    std::atomic<bool> saved{false};
    std::atomic<bool> raw{false};
    struct termios original {};
};
Terminal& Term() {
    static auto* term = new Terminal;
    return *term;
}

constexpr int kEndOfInputKey = 0x00; // neither yes (Y/J) nor ESC: "no" to every question
constexpr int kKeyEsc = 0x1B;
constexpr int kKeyEnter = 0x0D;
constexpr int kBreakPollMs = 100;

void EnterRaw() {
    Terminal& t = Term();
    if (t.raw || !::isatty(STDIN_FILENO)) return;
    struct termios now {};
    if (::tcgetattr(STDIN_FILENO, &now) != 0) return;
    if (!t.saved) {
        t.original = now;
        t.saved = true;
    }
    struct termios raw = t.original;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO)); // ISIG stays: Ctrl-C is still a break
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) t.raw = true;
}

void LeaveRaw() {
    Terminal& t = Term();
    if (!t.raw) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t.original);
    t.raw = false;
}

// Waits up to timeoutMs for standard input; true when a read will not block (POLLIN, POLLHUP at
// the end of a pipe and POLLERR all let read() return). A wait is one of the machine's loop: the
// line and its interrupts go on meanwhile, and a break ends it at once.
bool InputReady(int timeoutMs) {
    if (timeoutMs > 0) {
        return core::WaitForEvent(core::EventCount(), static_cast<uint64_t>(timeoutMs) * 1000000ULL, STDIN_FILENO);
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

} // namespace

std::string Cp437ToUtf8(const char* bytes, size_t count) {
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            continue;
        }
        char16_t u = kCp437High[b - 0x80];
        if (u < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

// Straight to the file descriptor, no buffer: a progress line ending in \r shows at once and
// standard output and standard error keep their order. Only a UTF-8 terminal is transcoded;
// pipes and files get the code page 437 bytes as they are (what tests and logs compare).
void ConsoleWrite(int fd, const char* bytes, size_t count) {
    core::PollBreak();
    if (count == 0) return;
    const bool terminal = ::isatty(fd) != 0;
    if (terminal) lastTerminalByte.store(bytes[count - 1]);
    if (terminal && LocaleIsUtf8()) {
        std::string utf8 = Cp437ToUtf8(bytes, count);
        WriteAll(fd, utf8.data(), utf8.size());
    } else {
        WriteAll(fd, bytes, count);
    }
}

int Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = VFormatTo(STDOUT_FILENO, format, args);
    va_end(args);
    return n;
}

int ErrPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = VFormatTo(STDERR_FILENO, format, args);
    va_end(args);
    return n;
}

int VPrintf(const char* format, va_list args) { return VFormatTo(STDOUT_FILENO, format, args); }

int VErrPrintf(const char* format, va_list args) { return VFormatTo(STDERR_FILENO, format, args); }

bool IsTerminal(int fd) { return ::isatty(fd) != 0; }

bool AnsiDriverPresent() {
    if (!::isatty(STDOUT_FILENO)) return false;
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == 0 || std::strcmp(term, "dumb") == 0) return false;
    return std::getenv("NO_COLOR") == nullptr;
}

// Enter is CR as on DOS (a pipe's LF too); an escape sequence of a cursor or function key
// is one key 0x00, so that it is not taken for ESC; end of input is 0x00.
int GetKey(bool echo) {
    core::PollBreak();
    EnterRaw();
    int key = kEndOfInputKey;
    for (;;) {
        if (!InputReady(kBreakPollMs)) {
            if (core::BreakPending()) {
                LeaveRaw(); // the break handler asks its own question
                core::PollBreak();
                EnterRaw();
            }
            continue;
        }
        unsigned char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break; // end of input, or input gone
        key = c == '\n' ? kKeyEnter : c;
        if (key == kKeyEsc && Term().raw && InputReady(0)) {
            unsigned char rest[16];
            (void)!::read(STDIN_FILENO, rest, sizeof rest);
            key = 0x00;
        }
        break;
    }
    LeaveRaw();
    if (echo && key != kEndOfInputKey) {
        char ch = static_cast<char>(key);
        ConsoleWrite(STDOUT_FILENO, &ch, 1);
    }
    return key;
}

// At the end of input a key is "available" (GetKey returns at once), so no wait hangs.
bool KeyAvailable() {
    core::PollBreak();
    EnterRaw();
    bool ready = InputReady(0);
    LeaveRaw();
    return ready;
}

namespace core {

int StdoutFailure() { return stdoutFailure.load(); }

void RestoreTerminal() { LeaveRaw(); }

void EndTerminalLine() {
    if (lastTerminalByte.exchange('\n') == '\n') return;
    const int fd = ::isatty(STDOUT_FILENO) ? STDOUT_FILENO : STDERR_FILENO;
    (void)!::write(fd, "\n", 1);
}

} // namespace core
} // namespace vpc
