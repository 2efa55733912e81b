#include "phonesim/context.h"

#include <algorithm>

namespace phonesim {

const char* PhaseName(Phase p) {
    switch (p) {
    case Phase::Normal: return "normal";
    case Phase::AtMode: return "at";
    case Phase::Off: return "off";
    case Phase::Loader: return "loader";
    case Phase::Tsw: return "tsw";
    }
    return "?";
}

namespace {

uint32_t FlashBytes(const Options& o) {
    const uint64_t size = static_cast<uint64_t>(o.flashUnits) * 131072u;
    const uint64_t room = 0x1000000u - o.FlashBase();
    return static_cast<uint32_t>(std::min(size, room));
}

} // namespace

PhoneState::PhoneState(const Options& o)
    : flash(o.FlashBase(), FlashBytes(o), o.blockSize, o.oldSoftware), swDate(o.swDate), swTime(o.swTime),
      model(o.model), prevDate(o.prevDate), prevTime(o.prevTime), updateCount(o.updateCount),
      interruptions(o.interruptions) {
    for (const Options::Preload& p : o.preloads) flash.Preload(p.address, p.bytes);
    const char* framing = o.framing.empty() ? nullptr : o.framing.c_str();
    switch (o.start) {
    case StartPhase::Normal:
        phase = o.atMode != AtMode::No ? Phase::AtMode : Phase::Normal;
        line = simwire::LineOf(o.rate ? o.rate : (phase == Phase::AtMode ? 19200 : 57600), framing ? framing : "8N1");
        break;
    case StartPhase::Off:
        phase = Phase::Off;
        line = simwire::LineOf(o.rate ? o.rate : 57600, framing ? framing : "8N1");
        break;
    case StartPhase::Loader:
    case StartPhase::Tsw:
        phase = o.start == StartPhase::Loader ? Phase::Loader : Phase::Tsw;
        line = simwire::LineOf(o.rate ? o.rate : 57600, framing ? framing : IsEtarn(o.chip) ? "8N1" : "8E1");
        sendLoaderStart = phase == Phase::Loader;
        loaderFactor = o.loaderFactor ? o.loaderFactor : 1;
        loaderBootLine = line;
        break;
    }
}

Context::Context(const Options& options, EventLog& l, const Clock& c) : o(options), log(l), clock(c), faults(options.faults),
      noise(options.lineNoise, options.seed), s(options) {}

void Context::EnterPhase(Phase p, const simwire::Line& line) {
    if (p != s.phase) log.Write("phase", {Str("from", PhaseName(s.phase)), Str("to", PhaseName(p))});
    if (p == Phase::Off && s.phase != Phase::Off) {
        s.offSince = clock.Now();
        s.offSeq = w ? w->LastReadSeq() : 0;
        s.maskIndex = 0;
        s.offRequested = false;
    }
    s.phase = p;
    s.line = line;
    if (w) w->SetLine(line);
}

void Context::StartLoader(const simwire::Line& line, uint32_t factor) {
    s.sendLoaderStart = true;
    s.loaderFactor = factor;
    s.loaderBootLine = line;
    s.tswTag.clear();
    s.tswTagSeen = false;
    s.loaderRecords = 0;
    EnterPhase(Phase::Loader, line);
}

bool Context::WriteDump(std::string& error) const {
    if (s.flash.WriteDump(o.flashDump, error)) return true;
    if (dumpFailure.empty()) dumpFailure = error;
    return false;
}

uint8_t Xor(const uint8_t* data, size_t count) {
    uint8_t x = 0;
    for (size_t i = 0; i < count; ++i) x ^= data[i];
    return x;
}

std::vector<uint8_t> Text(const std::string& s, size_t width) {
    std::vector<uint8_t> out(s.begin(), s.end());
    out.resize(width, 0);
    return out;
}

std::string TagOf(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count && i < 40; ++i) {
        if (data[i] == 0) return std::string(reinterpret_cast<const char*>(data), i);
        if (data[i] < 0x20 || data[i] > 0x7E) return "";
    }
    return "";
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

} // namespace phonesim
