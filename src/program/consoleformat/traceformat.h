// The trace's record format, shared by the program that writes traces and the tools that
// decode them: the table of trace points, the groups, the serial lead and the EMV records.
#pragma once

#include <cstdint>

// Trace groups: the high byte of an identifier.
inline constexpr uint16_t kTraceGroupRun = 0x01, kTraceGroupLink = 0x02, kTraceGroupFiles = 0x04,
                          kTraceGroupSettings = 0x08, kTraceGroupBuffers = 0x10,
                          kTraceGroupDataCheck = 0x20, kTraceGroupState = 0x40;

inline constexpr uint8_t kTraceStringMask = 0x5A;
inline constexpr int kTraceMaxPayload = 252;

// The three bytes in front of every trace record on the serial trace port.
inline constexpr uint8_t kTraceSerialLead[3] = {0xB6, 0x6B, 0xB6};

// The EMV test mode's progress records on the serial trace port.
inline constexpr uint8_t kEmvStart = 0x00, kEmvImageNamed = 0x10, kEmvSoftwareChosen = 0x11,
                         kEmvMark20 = 0x20, kEmvMark21 = 0x21, kEmvStatistics = 0x30, kEmvEnd = 0x40;

// The table of trace points: one row each, the program writes from it and tracedump
// decodes with it. Rows live in tracepoints.def.
// Placeholders of a format and what each reads from the arguments:
//   %c int (low byte)   %d int (16 bits)   %l int32_t/uint32_t   %f double   %s const char*
struct TracePoint {
    uint16_t id;
    uint16_t level;   // 0 for raw blocks, which no filter holds back
    const char* format;
    const char* meaning;
};

enum TracePointId : uint16_t {
#define TRACE_POINT(name, id, level, format, meaning) name = id,
#include "consoleformat/tracepoints.def"
#undef TRACE_POINT
};

const TracePoint* FindTracePoint(uint16_t id); // nullptr for an unknown identifier
const TracePoint* TracePointTable(int* count);

namespace trace_detail {
constexpr TracePoint kTable[] = {
#define TRACE_POINT(name, id, level, format, meaning) {id, level, format, meaning},
#include "consoleformat/tracepoints.def"
#undef TRACE_POINT
};
constexpr const TracePoint& Lookup(uint16_t id) {
    for (const auto& p : kTable)
        if (p.id == id) return p;
    return kTable[0];
}
} // namespace trace_detail
