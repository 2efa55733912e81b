// The binary trace: records filtered by group and level, written to the trace file
// and, through the serial trace, to a second COM port.
#pragma once

#include <cstdint>
#include <string>

#include "consoleformat/traceformat.h"

inline constexpr int kTraceFileNameSize = 260; // the name buffer of TraceOpenFile, NUL included

// The format's placeholders are those of the trace-point table (console/traceformat.h).
// level unsigned: the parameter before the ... must be of a promoted type for va_start.
void TraceWrite(uint16_t identifier, const char* format, unsigned level, ...);
void TraceRawBlock(uint16_t identifier, uint16_t length, const uint8_t* data);
// The directory the trace files go to, ending in "/" (empty: the current one): TMP, else
// TMPDIR, else beside the program, else, where that directory is not writable (an installed
// program), the user's state directory, made when missing.
std::string TraceDirectory(const char* programPath);
// nameOut holds kTraceFileNameSize bytes.
uint16_t TraceOpenFile(char* nameOut, const char* programPath, uint16_t traceModus);
void TraceSetFilter(uint16_t groupMask, uint16_t levelLimit);
uint16_t TraceCloseFile();
uint16_t TraceFileOpen(); // the file-trace flag

void TraceReset(); // tests

// TRACE(TP_NAME, args...): writes the record with the format and level of its table row.
#define TRACE(point, ...)                                                                    \
    TraceWrite((point), trace_detail::Lookup(point).format, trace_detail::Lookup(point).level \
               __VA_OPT__(, ) __VA_ARGS__)
