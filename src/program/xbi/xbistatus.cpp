#include "xbi/xbistatus.h"

#include <cstdarg>
#include <cstdio>

#include "progstate/progstate.h"
#include "vpc/vpc.h"

namespace {

void NoTrace(uint16_t, const char*, unsigned, ...) {}

struct StatusState {
    char lastError[256] = {};
    XbiTraceHook hook = NoTrace;
};

StatusState g_status;

} // namespace

void SetTraceHook(XbiTraceHook hook) {
    if (hook) g_status.hook = hook;
}

XbiTraceHook CurrentTraceHook() { return g_status.hook; }

void SetLastErrorText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_status.lastError, sizeof g_status.lastError, format, args);
    va_end(args);
}

const char* GetLastErrorText() { return g_status.lastError; }

void PrintLastError() { vpc::Printf("\n%s", g_status.lastError); }

void XbiStatusReset() { g_status = StatusState{}; }
const StateResetEntry kStateReset(&XbiStatusReset);
