#include "consoleformat/traceformat.h"

const TracePoint* FindTracePoint(uint16_t id) {
    for (const auto& p : trace_detail::kTable)
        if (p.id == id) return &p;
    return nullptr;
}

const TracePoint* TracePointTable(int* count) {
    *count = static_cast<int>(sizeof trace_detail::kTable / sizeof trace_detail::kTable[0]);
    return trace_detail::kTable;
}
