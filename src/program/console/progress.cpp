// Progress for a person at a terminal: rates, phase lengths and wait notices.
#include "console/progress.h"

#include <cstdio>

#include "console/updaterecord.h"
#include "progstate/progstate.h"
#include "vpc/vpc.h"

namespace {

struct Progress {
    const char* phase = nullptr;
    uint32_t phaseStartMs = 0;
};
Progress g;

bool OnTerminal() { return vpc::IsTerminal(1); }

std::string MinutesSeconds(uint32_t seconds) {
    char text[24];
    std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
    return text;
}

} // namespace

std::string PhaseLengthText(const char* name, uint32_t ms) {
    char text[80];
    if (ms < 60000)
        std::snprintf(text, sizeof text, "%s %u.%u s", name, ms / 1000, ms % 1000 / 100);
    else
        std::snprintf(text, sizeof text, "%s %u:%02u.%u", name, ms / 60000, ms / 1000 % 60, ms % 1000 / 100);
    return text;
}

std::string RecordsRateText(uint32_t bytesDone, uint32_t bytesTotal, uint32_t elapsedMs) {
    if (elapsedMs < 1000 || bytesDone == 0) return "";
    const double bitsPerSecond = bytesDone * 8.0 * 1000.0 / elapsedMs;
    char text[96];
    std::snprintf(text, sizeof text, "  %6.1f kbit/s  %s so far", bitsPerSecond / 1000.0,
                  MinutesSeconds(elapsedMs / 1000).c_str());
    std::string line = text;
    if (bytesTotal >= bytesDone && bytesTotal > 0) {
        const double left = (bytesTotal - bytesDone) * 8.0 / bitsPerSecond;
        line += "  " + MinutesSeconds(static_cast<uint32_t>(left + 0.5)) + " left ";
    }
    return line;
}

void PhaseEnd() {
    if (g.phase == nullptr) return;
    const uint32_t ms = vpc::ClockMs() - g.phaseStartMs;
    RecordPhase(g.phase, ms);
    if (OnTerminal()) vpc::Printf("\n  [%s]", PhaseLengthText(g.phase, ms).c_str());
    g.phase = nullptr;
}

const char* CurrentPhase(uint32_t& msSoFar) {
    msSoFar = g.phase ? vpc::ClockMs() - g.phaseStartMs : 0;
    return g.phase;
}

void PhaseBegin(const char* name) {
    PhaseEnd();
    g.phase = name;
    g.phaseStartMs = vpc::ClockMs();
}

void WaitNotice(const char* what, const char* how) {
    if (OnTerminal()) vpc::Printf("\n  (waiting for %s; %s)", what, how);
}

void ShowRecordsRate(uint32_t bytesDone, uint32_t bytesTotal) {
    if (!OnTerminal()) return;
    const std::string text = RecordsRateText(bytesDone, bytesTotal, vpc::ClockMs() - g.phaseStartMs);
    if (!text.empty()) vpc::Printf("%s", text.c_str());
}

void ProgressReset() { g = Progress{}; }
const StateResetEntry kStateReset(&ProgressReset);
