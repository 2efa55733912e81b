// What the image modules share: the text of the last failure and the hook that receives
// their trace records. The header decoder and the image reader both report through it.
#pragma once

#include <cstdint>

#include "consoleformat/traceformat.h"

// Receives the image modules' trace records, as the trace call does.
using XbiTraceHook = void (*)(uint16_t code, const char* format, unsigned level, ...);

void SetTraceHook(XbiTraceHook hook); // nullptr keeps the hook set before
XbiTraceHook CurrentTraceHook();

// XBI_TRACE(TP_NAME, args...): the record through the hook, with its table row's format.
#define XBI_TRACE(point, ...)                                                                        \
    CurrentTraceHook()((point), trace_detail::Lookup(point).format, trace_detail::Lookup(point).level \
                       __VA_OPT__(, ) __VA_ARGS__)

void SetLastErrorText(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* GetLastErrorText();
void PrintLastError();

void XbiStatusReset(); // tests: no text, no hook
