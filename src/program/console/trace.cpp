// The binary trace: records built from a format of placeholders, filtered by group and
// level, written to the trace file and handed to the serial trace.
#include "console/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/message_ids.h"
#include "console/messages.h"
#include "console/serialtrace.h"
#include "progstate/progstate.h"
#include "vpc/places.h"
#include "vpc/vpc.h"

namespace {

struct TraceState {
    vpc::File* file = nullptr;
    uint16_t groupMask = 1;
    uint16_t levelLimit = 1;
};
TraceState g_trace;

constexpr int kRecordSize = 4 + kTraceMaxPayload;

// Bytes an item takes in the payload; strings are counted apart.
int ItemSize(char placeholder) {
    switch (placeholder) {
    case 'c': return 1;
    case 'd': return 2;
    case 'l': return 4;
    case 'f': return 8;
    default: return 0;
    }
}

// How many characters each string may keep so that the payload stays within its limit:
// the longest strings are cut first, every string keeps its NUL.
size_t StringCap(const char* format, va_list args) {
    size_t fixed = 0;
    size_t lengths[kTraceMaxPayload];
    int strings = 0;
    for (const char* f = format; *f; ++f) {
        if (*f != '%') continue;
        const char p = *++f;
        if (p == '\0') break;
        switch (p) {
        case 'c': case 'd': (void)va_arg(args, int); break;
        case 'l': (void)va_arg(args, uint32_t); break;
        case 'f': (void)va_arg(args, double); break;
        case 's': {
            const char* s = va_arg(args, const char*);
            if (strings < kTraceMaxPayload) lengths[strings++] = s ? std::strlen(s) : 0;
            ++fixed; // its NUL
            break;
        }
        default: break;
        }
        fixed += static_cast<size_t>(ItemSize(p));
    }
    if (fixed >= static_cast<size_t>(kTraceMaxPayload)) return 0;
    const size_t room = kTraceMaxPayload - fixed;
    size_t total = 0;
    for (int i = 0; i < strings; ++i) total += lengths[i];
    if (total <= room) return static_cast<size_t>(-1);
    // Largest cap whose cut strings still fit.
    size_t lo = 0, hi = room;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        size_t sum = 0;
        for (int i = 0; i < strings; ++i) sum += std::min(lengths[i], mid);
        if (sum <= room) lo = mid; else hi = mid - 1;
    }
    return lo;
}

void EmitRecord(const uint8_t* record, uint16_t length) {
    if (g_trace.file) vpc::FWrite(record, 1, length, g_trace.file);
    // In EMV mode the serial trace port carries EMV records only.
    if (SerialTraceOpen() && !EmvModeActive()) TraceSendSerial(record, length);
}

} // namespace

void TraceWrite(uint16_t identifier, const char* format, unsigned level, ...) {
    const bool fileOpen = g_trace.file != nullptr;
    const bool serialOpen = SerialTraceOpen() != 0;
    if (!fileOpen && !serialOpen) return;
    if (!fileOpen && EmvModeActive()) return;

    const uint16_t group = identifier >> 8;
    if ((group & g_trace.groupMask) != group) return;
    if (level > g_trace.levelLimit) return;

    va_list args;
    va_start(args, level);
    va_list sizing;
    va_copy(sizing, args);
    const size_t cap = StringCap(format, sizing);
    va_end(sizing);

    uint8_t record[kRecordSize];
    record[0] = identifier & 0xFF;
    record[1] = identifier >> 8;
    size_t n = 4;
    auto put = [&](const void* bytes, size_t count) {
        if (n + count > sizeof record) return;
        std::memcpy(record + n, bytes, count);
        n += count;
    };
    for (const char* f = format; *f; ++f) {
        if (*f == ' ') continue;
        if (*f != '%') {
            vpc::Printf("Hoppla\n");
            continue;
        }
        const char p = *++f;
        switch (p) {
        case 'c': {
            const uint8_t c = static_cast<uint8_t>(va_arg(args, int));
            put(&c, 1);
            break;
        }
        case 'd': {
            const unsigned v = static_cast<unsigned>(va_arg(args, int));
            const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
            put(b, 2);
            break;
        }
        case 'l': {
            const uint32_t v = va_arg(args, uint32_t);
            const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
            put(b, 4);
            break;
        }
        case 'f': {
            const double d = va_arg(args, double);
            uint64_t v;
            std::memcpy(&v, &d, sizeof v);
            uint8_t b[8];
            for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
            put(b, 8);
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "";
            const size_t keep = std::min(std::strlen(s), cap);
            for (size_t i = 0; i < keep; ++i) {
                const uint8_t b = static_cast<uint8_t>(s[i]) ^ kTraceStringMask;
                put(&b, 1);
            }
            const uint8_t nul = kTraceStringMask;
            put(&nul, 1);
            break;
        }
        default:
            vpc::Printf("Hoppla: \n");
            break;
        }
        if (p == '\0') break;
    }
    va_end(args);

    const size_t payload = n - 4;
    record[2] = payload & 0xFF;
    record[3] = (payload >> 8) & 0xFF;
    EmitRecord(record, static_cast<uint16_t>(n));
}

void TraceRawBlock(uint16_t identifier, uint16_t length, const uint8_t* data) {
    if (!g_trace.file) return;
    const uint8_t head[4] = {static_cast<uint8_t>(identifier), static_cast<uint8_t>(identifier >> 8),
                             static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    // One write: a record is never half in the file when the run is ended from outside.
    std::vector<uint8_t> record(head, head + sizeof head);
    if (length) record.insert(record.end(), data, data + length);
    vpc::FWrite(record.data(), 1, record.size(), g_trace.file);
}

std::string TraceDirectory(const char* programPath) {
    for (const char* variable : {"TMP", "TMPDIR"}) {
        const char* value = vpc::GetEnv(variable);
        if (value == nullptr || *value == '\0') continue;
        std::string dir = value;
        while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
        return dir + "/";
    }
    char drive[kTraceFileNameSize], dir[kTraceFileNameSize], name[kTraceFileNameSize], ext[kTraceFileNameSize];
    vpc::SplitPath(programPath ? programPath : "", drive, dir, name, ext);
    const std::string beside = std::string(drive) + dir;
    if (vpc::Access(beside.empty() ? "." : beside.c_str(), 2) == 0) return beside;
    // An installed program's directory belongs to root: the user's state directory instead.
    const std::string state = vpc::UserStateDirectory();
    if (!state.empty() && vpc::MakeDirectories(state)) return state + "/";
    return beside;
}

uint16_t TraceOpenFile(char* nameOut, const char* programPath, uint16_t traceModus) {
    if (traceModus != 1) return 0;

    const std::string directory = TraceDirectory(programPath);
    const std::string base = directory + "trace";

    for (int number = 0; number < 100; ++number) {
        char number2[4];
        std::snprintf(number2, sizeof number2, "%02d", number);
        const std::string name = base + number2 + ".trc";
        const char* candidate = name.c_str();
        if (vpc::File* existing = vpc::FOpen(candidate, "rb")) {
            vpc::FClose(existing);
            continue;
        }
        // Created exclusively, so that two runs at once never write into one file.
        vpc::File* f = name.size() < kTraceFileNameSize ? vpc::FOpen(candidate, "wbx") : nullptr;
        if (!f) {
            if (vpc::File* appeared = vpc::FOpen(candidate, "rb")) { // taken in between
                vpc::FClose(appeared);
                continue;
            }
            const int error = errno;
            vpc::Printf("\n");
            MsgPrint(kMsgTraceFileFailed);
            vpc::ErrPrintf("tavo: cannot create %s: %s\n", candidate, std::strerror(error));
            return 0;
        }
        g_trace.file = f;
        std::snprintf(nameOut, kTraceFileNameSize, "%s", candidate);
        return 1;
    }
    MsgPrint(kMsgTraceFileFailed);
    vpc::ErrPrintf("tavo: trace00.trc to trace99.trc all exist in %s: move the old traces elsewhere or "
                   "delete them (or set TMP to another directory)\n",
                   directory.empty() ? "the current directory" : directory.c_str());
    return 0;
}

void TraceSetFilter(uint16_t groupMask, uint16_t levelLimit) {
    g_trace.groupMask = groupMask;
    g_trace.levelLimit = levelLimit;
}

uint16_t TraceCloseFile() {
    if (!g_trace.file) return 0;
    vpc::FClose(g_trace.file);
    g_trace.file = nullptr;
    return 1;
}

uint16_t TraceFileOpen() { return g_trace.file ? 1 : 0; }

void TraceReset() {
    TraceCloseFile();
    g_trace = TraceState{};
}
const StateResetEntry kStateReset(&TraceReset);
