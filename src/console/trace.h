// The binary trace: records filtered by group and level, written to the trace file
// and, through the serial trace, to a second COM port.
#pragma once

#include <cstdint>

// Trace groups: the high byte of an identifier.
inline constexpr uint16_t kTraceGroupRun = 0x01, kTraceGroupLink = 0x02, kTraceGroupFiles = 0x04,
                          kTraceGroupSettings = 0x08, kTraceGroupBuffers = 0x10,
                          kTraceGroupDataCheck = 0x20, kTraceGroupState = 0x40;

inline constexpr uint8_t kTraceStringMask = 0x5A;
inline constexpr int kTraceMaxPayload = 252;
inline constexpr int kTraceFileNameSize = 260; // the name buffer of TraceOpenFile, NUL included

// Placeholders of a format and what each reads from the arguments:
//   %c int (low byte)   %d int (16 bits)   %l int32_t/uint32_t   %f double   %s const char*
void TraceWrite(uint16_t identifier, const char* format, uint16_t level, ...);
void TraceRawBlock(uint16_t identifier, uint16_t length, const uint8_t* data);
// nameOut holds kTraceFileNameSize bytes.
uint16_t TraceOpenFile(char* nameOut, const char* programPath, uint16_t traceModus);
void TraceSetFilter(uint16_t groupMask, uint16_t levelLimit);
uint16_t TraceCloseFile();
uint16_t TraceFileOpen(); // the file-trace flag

void TraceReset(); // tests

// The table of trace points: one row each, the program writes from it and tracedump
// decodes with it. Rows live in tracepoints.def.
struct TracePoint {
    uint16_t id;
    uint16_t level;   // 0 for raw blocks, which no filter holds back
    const char* format;
    const char* meaning;
};

enum TracePointId : uint16_t {
#define TRACE_POINT(name, id, level, format, meaning) name = id,
#include "console/tracepoints.def"
#undef TRACE_POINT
};

const TracePoint* FindTracePoint(uint16_t id); // nullptr for an unknown identifier
const TracePoint* TracePointTable(int* count);

namespace trace_detail {
constexpr TracePoint kTable[] = {
#define TRACE_POINT(name, id, level, format, meaning) {id, level, format, meaning},
#include "console/tracepoints.def"
#undef TRACE_POINT
};
constexpr const TracePoint& Lookup(uint16_t id) {
    for (const auto& p : kTable)
        if (p.id == id) return p;
    return kTable[0];
}
} // namespace trace_detail

// TRACE(TP_NAME, args...): writes the record with the format and level of its table row.
#define TRACE(point, ...)                                                                    \
    TraceWrite((point), trace_detail::Lookup(point).format, trace_detail::Lookup(point).level \
               __VA_OPT__(, ) __VA_ARGS__)
