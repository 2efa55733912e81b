#include "phonesim/options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "hostfile/hostfile.h"

namespace phonesim {

namespace {
// A scenario is a few dozen lines; even preloads of whole flash blocks stay below this.
constexpr uint64_t kScenarioLimit = 1 << 20;
} // namespace

const char* ChipName(Chip c) {
    switch (c) {
    case Chip::Tarn: return "tarn";
    case Chip::HiTarn: return "hitarn";
    case Chip::ETarn: return "etarn";
    case Chip::ETarnPlus: return "etarnplus";
    }
    return "?";
}

const char* AsicName(Asic a) { return a == Asic::Orlen ? "orlen" : "vessa"; }

namespace {

// The phone's chip types: the chip each is, and where its flash (and the identity near the
// flash's end) begins. Type 3 alone keeps its flash in the upper half of the address space.
struct ChipTypeEntry {
    Chip chip;
    uint32_t flashBase;
};
constexpr ChipTypeEntry kChipTypes[] = {
    {Chip::Tarn, 0x000000},  {Chip::HiTarn, 0x000000}, {Chip::HiTarn, 0x000000},
    {Chip::ETarn, 0x800000}, {Chip::ETarn, 0x000000},  {Chip::ETarnPlus, 0x000000},
};
constexpr uint8_t kChipTypeLimit = sizeof kChipTypes / sizeof kChipTypes[0];

const ChipTypeEntry& EntryOf(uint8_t t) { return kChipTypes[t < kChipTypeLimit ? t : kChipTypeLimit - 1]; }

} // namespace

Chip ChipOfType(uint8_t t) { return EntryOf(t).chip; }

uint8_t FirstTypeOf(Chip c) {
    switch (c) {
    case Chip::Tarn: return 0;
    case Chip::HiTarn: return 1;
    case Chip::ETarn: return 3;
    case Chip::ETarnPlus: return 5;
    }
    return 0;
}

const char* FaultKindName(FaultKind k) {
    switch (k) {
    case FaultKind::Nak: return "nak";
    case FaultKind::Rubbish: return "rubbish";
    case FaultKind::Silence: return "silence";
    case FaultKind::BadCheck: return "bad-check";
    case FaultKind::Error: return "error";
    case FaultKind::Text: return "text";
    case FaultKind::TextInstead: return "text-instead";
    case FaultKind::UnknownMi: return "unknown-mi";
    case FaultKind::Late: return "late";
    case FaultKind::AnswerData: return "answer-data";
    case FaultKind::Stray: return "stray";
    }
    return "?";
}

bool Options::Withholds(Command c) const { return std::find(noAnswer.begin(), noAnswer.end(), c) != noAnswer.end(); }

uint32_t Options::FlashBase() const {
    if (flashBase != 0xFFFFFFFF) return flashBase;
    return EntryOf(chipType).flashBase;
}

uint32_t Options::DateAddress() const { return EntryOf(chipType).flashBase + 0x07FF00; }
uint32_t Options::ModelAddress() const { return EntryOf(chipType).flashBase + 0x07FF70; }

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

template <typename T>
bool Num(const std::string& text, T& out) {
    const std::string t = Trim(text);
    if (t.empty() || t[0] == '-') return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(t.c_str(), &end, 0);
    if (*end != '\0' || v > static_cast<unsigned long long>(static_cast<T>(~T{0}))) return false;
    out = static_cast<T>(v);
    return true;
}

// A file mode in octal (0600, 660): permission bits only.
bool Octal(const std::string& text, unsigned& out) {
    const std::string t = Trim(text);
    if (t.empty() || t.size() > 4 || t.find_first_not_of("01234567") != std::string::npos) return false;
    out = static_cast<unsigned>(std::strtoul(t.c_str(), nullptr, 8));
    return out <= 0777;
}

// A probability: 0 to 1, in any form strtod reads (1e-4, 0.0001).
bool Rate(const std::string& text, double& out) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (*end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
    out = v;
    return true;
}

bool Flag(const std::string& text, bool& out) {
    std::string t = Trim(text);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    if (t == "yes" || t == "1" || t == "on" || t == "true" || t.empty()) out = true;
    else if (t == "no" || t == "0" || t == "off" || t == "false") out = false;
    else return false;
    return true;
}

std::vector<std::string> Tokens(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string t;
    while (in >> t) out.push_back(t);
    return out;
}

// One of the names, as the enum value at the same index.
template <typename E, size_t N>
bool Choice(const std::string& v, const char* const (&names)[N], E& out) {
    for (size_t i = 0; i < N; ++i) {
        if (v == names[i]) {
            out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

bool HexBytes(const std::string& text, std::vector<uint8_t>& out) {
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
        else if (!std::isspace(static_cast<unsigned char>(c))) return false;
    }
    if (digits.size() % 2 != 0) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

bool ByteList(const std::vector<std::string>& t, size_t from, std::vector<uint8_t>& out) {
    for (size_t i = from; i < t.size(); ++i) {
        uint8_t b = 0;
        if (!Num(t[i], b)) return false;
        out.push_back(b);
    }
    return true;
}

// "X[*N]" with N a count from 1 (or "all" where allowed: count 0).
bool Counted(const std::string& value, bool allowAll, std::string& head, uint32_t& count) {
    head = Trim(value);
    count = 1;
    const size_t star = head.find('*');
    if (star == std::string::npos) return true;
    const std::string n = Trim(head.substr(star + 1));
    head = Trim(head.substr(0, star));
    if (allowAll && n == "all") {
        count = 0;
        return true;
    }
    return Num(n, count) && count > 0;
}

bool AddFault(Options& o, FaultKind kind, const std::string& v) {
    Fault f;
    f.kind = kind;
    std::string head;
    switch (kind) {
    case FaultKind::Nak:
    case FaultKind::Rubbish:
        if (!Counted(v, false, head, f.count) || !ParseFaultPoint(head, f.at)) return false;
        break;
    case FaultKind::Silence:
        if (!ParseFaultPoint(v, f.at)) return false;
        break;
    case FaultKind::BadCheck: {
        uint8_t mi = 0;
        if (!Counted(v, true, head, f.count) || !Num(head, mi)) return false;
        f.at.kind = FaultPoint::OwnMi;
        f.at.number = mi;
        break;
    }
    default: {
        const std::vector<std::string> t = Tokens(v);
        if (t.empty() || !ParseFaultPoint(t[0], f.at)) return false;
        if (kind == FaultKind::AnswerData) {
            if (!HexBytes(Trim(v).substr(t[0].size()), f.data)) return false;
        } else if (kind == FaultKind::Text || kind == FaultKind::TextInstead) {
            f.text = Trim(Trim(v).substr(t[0].size()));
            if (f.text.empty()) f.text = "phone says hello";
        } else if (kind == FaultKind::Late) {
            if (t.size() != 2 || !Num(t[1], f.ms)) return false;
        } else if (kind == FaultKind::Stray) {
            if (t.size() > 2 || !ByteList(t, 1, f.data)) return false;
            f.data.resize(1, 0x3F);
        } else {
            if (!ByteList(t, 1, f.data)) return false;
            if (kind == FaultKind::Error && f.data.empty()) return false;
            if (kind == FaultKind::UnknownMi) f.data.resize(1, 0x77);
        }
    }
    }
    // In normal mode the phone can only be late or put a stray character before its answer.
    if (f.at.kind == FaultPoint::Link && kind != FaultKind::Late && kind != FaultKind::Stray) return false;
    o.faults.push_back(f);
    return true;
}

using Apply = bool (*)(Options&, const std::string&);

struct Spec {
    const char* key;
    const char* value; // as the usage shows it
    bool flag;         // a yes/no option: on the command line the value may be left out
    Apply apply;
};

const char* const kStarts[] = {"normal", "off", "loader", "tsw"};
const char* const kCables[] = {"bootbox", "tracecable"};
const char* const kChips[] = {"tarn", "hitarn", "etarn", "etarnplus"};
const char* const kAsics[] = {"orlen", "vessa"};
const char* const kIgnitions[] = {"dtr", "high", "low"};
const char* const kAtModes[] = {"no", "sqw", "svc"};
const char* const kSwInfos[] = {"model", "time", "blank"};
const char* const kCommands[] = {"ping", "memory", "ignition", "voltage", "version", "model", "date", "repeat-off"};

const Spec kSpecs[] = {
    {"listen", "unix:PATH|tcp:127.0.0.1:PORT", false, [](Options& o, const std::string& v) { o.listen = v; return !v.empty(); }},
    {"scenario", "FILE", false, nullptr},
    {"socket-mode", "OCTAL", false, [](Options& o, const std::string& v) { return Octal(v, o.socketMode); }},
    {"serve-forever", "yes|no", true, [](Options& o, const std::string& v) { return Flag(v, o.serveForever); }},
    {"events", "FILE", false, [](Options& o, const std::string& v) { o.events = v; return true; }},
    {"flash-dump", "FILE", false, [](Options& o, const std::string& v) { o.flashDump = v; return true; }},
    {"start", "normal|off|loader|tsw", false, [](Options& o, const std::string& v) { return Choice(v, kStarts, o.start); }},
    {"rate", "BAUD", false, [](Options& o, const std::string& v) { return Num(v, o.rate) && o.rate > 0; }},
    {"framing", "8N1|8E1|...", false,
     [](Options& o, const std::string& v) {
         o.framing = v;
         return v.size() == 3 && v[0] >= '5' && v[0] <= '8' && std::string("NEOMS").find(v[1]) != std::string::npos &&
                (v[2] == '1' || v[2] == '2');
     }},
    {"pace", "yes|no", true, [](Options& o, const std::string& v) { return Flag(v, o.pace); }},
    {"cable", "bootbox|tracecable", false, [](Options& o, const std::string& v) { return Choice(v, kCables, o.cable); }},
    {"chip", "tarn|hitarn|etarn|etarnplus", false,
     [](Options& o, const std::string& v) {
         if (!Choice(v, kChips, o.chip)) return false;
         o.chipType = FirstTypeOf(o.chip);
         return true;
     }},
    {"chip-type", "0..5", false,
     [](Options& o, const std::string& v) {
         if (!Num(v, o.chipType) || o.chipType >= kChipTypeLimit) return false;
         o.chip = ChipOfType(o.chipType);
         return true;
     }},
    {"asic", "orlen|vessa", false, [](Options& o, const std::string& v) { return Choice(v, kAsics, o.asic); }},
    {"boot-rate", "auto|BAUD", false,
     [](Options& o, const std::string& v) { return v == "auto" ? (o.bootRate = 0, true) : Num(v, o.bootRate); }},
    {"boot-blocks", "N", false, [](Options& o, const std::string& v) { return Num(v, o.bootBlocks) && o.bootBlocks > 0; }},
    {"manual-on-ms", "MS", false, [](Options& o, const std::string& v) { return Num(v, o.manualOnMs); }},
    {"mask", "BYTE...", false,
     [](Options& o, const std::string& v) {
         o.masks.clear();
         return ByteList(Tokens(v), 0, o.masks) && !o.masks.empty();
     }},
    {"etarn-switch-fails", "yes|no", true, [](Options& o, const std::string& v) { return Flag(v, o.etarnSwitchFails); }},
    {"memtest-error", "CODE", false, [](Options& o, const std::string& v) { return Num(v, o.memtestError); }},
    {"wrong-tsw-error", "CODE", false, [](Options& o, const std::string& v) { return Num(v, o.wrongTswError); }},
    {"wake-answer", "BYTE...", false,
     [](Options& o, const std::string& v) {
         o.wakeAnswers.clear();
         return ByteList(Tokens(v), 0, o.wakeAnswers) && !o.wakeAnswers.empty();
     }},
    {"loader-factor", "N", false, [](Options& o, const std::string& v) { return Num(v, o.loaderFactor); }},
    {"prompt-block", "BLOCK [MI [DATA...]]", false,
     [](Options& o, const std::string& v) {
         const std::vector<std::string> t = Tokens(v);
         if (t.empty() || !Num(t[0], o.promptBlockAfter) || o.promptBlockAfter == 0) return false;
         o.promptBlock.clear();
         if (!ByteList(t, 1, o.promptBlock)) return false;
         if (o.promptBlock.empty()) o.promptBlock.push_back(0x01);
         return true;
     }},
    {"boot-silent-after", "BLOCK", false,
     [](Options& o, const std::string& v) { return Num(v, o.bootSilentAfter) && o.bootSilentAfter > 0; }},
    {"flash-chips", "MAN:DEV...", false,
     [](Options& o, const std::string& v) {
         o.flashChips.clear();
         for (const std::string& t : Tokens(v)) {
             const size_t colon = t.find(':');
             FlashChipId id;
             if (colon == std::string::npos || !Num("0x" + t.substr(0, colon), id.manufacturer) ||
                 !Num("0x" + t.substr(colon + 1), id.device)) {
                 return false;
             }
             o.flashChips.push_back(id);
         }
         return true;
     }},
    {"flash-form", "1..3", false, [](Options& o, const std::string& v) { return Num(v, o.flashForm); }},
    {"flash-id2", "ID", false, [](Options& o, const std::string& v) { return Num(v, o.flashId2); }},
    {"flash-units", "N", false, [](Options& o, const std::string& v) { return Num(v, o.flashUnits); }},
    {"flash-base", "ADDRESS", false,
     [](Options& o, const std::string& v) { return Num(v, o.flashBase) && o.flashBase <= 0xFFFFFF; }},
    {"block-size", "BYTES", false, [](Options& o, const std::string& v) { return Num(v, o.blockSize) && o.blockSize > 0; }},
    {"erase-info", "BYTE", false, [](Options& o, const std::string& v) { return Num(v, o.eraseInfo); }},
    {"old-software", "yes|no", true, [](Options& o, const std::string& v) { return Flag(v, o.oldSoftware); }},
    {"compression", "yes|no", true, [](Options& o, const std::string& v) { return Flag(v, o.compression); }},
    {"preload", "ADDRESS:HEX", false,
     [](Options& o, const std::string& v) {
         const size_t colon = v.find(':');
         Options::Preload p;
         if (colon == std::string::npos || !Num(v.substr(0, colon), p.address) || !HexBytes(v.substr(colon + 1), p.bytes)) {
             return false;
         }
         o.preloads.push_back(p);
         return true;
     }},
    {"damage", "ADDRESS", false,
     [](Options& o, const std::string& v) {
         uint32_t a = 0;
         if (!Num(v, a) || a > 0xFFFFFF) return false;
         o.damages.push_back(a);
         return true;
     }},
    {"sw-date", "DD.MM.YY", false, [](Options& o, const std::string& v) { o.swDate = v; return true; }},
    {"sw-time", "HH:MM:SS", false, [](Options& o, const std::string& v) { o.swTime = v; return true; }},
    {"model", "NAME", false, [](Options& o, const std::string& v) { o.model = v; return !v.empty() && v.size() <= 16; }},
    {"sw-version", "BYTE", false, [](Options& o, const std::string& v) { return Num(v, o.swVersion); }},
    {"new-sw-date", "DD.MM.YY", false, [](Options& o, const std::string& v) { o.newSwDate = v; return true; }},
    {"sw-info", "model|time|blank", false, [](Options& o, const std::string& v) { return Choice(v, kSwInfos, o.swInfo); }},
    {"prev-date", "DD.MM.YY", false, [](Options& o, const std::string& v) { o.prevDate = v; return true; }},
    {"prev-time", "HH:MM:SS", false, [](Options& o, const std::string& v) { o.prevTime = v; return true; }},
    {"update-count", "N", false, [](Options& o, const std::string& v) { return Num(v, o.updateCount); }},
    {"interruptions", "N", false, [](Options& o, const std::string& v) { return Num(v, o.interruptions); }},
    {"erase-pulses", "N", false, [](Options& o, const std::string& v) { return Num(v, o.erasePulses); }},
    {"voltage", "MV", false, [](Options& o, const std::string& v) { return Num(v, o.voltageMv); }},
    {"ignition", "dtr|high|low", false, [](Options& o, const std::string& v) { return Choice(v, kIgnitions, o.ignition); }},
    {"repeat-off", "yes|no", true, [](Options& o, const std::string& v) { return Flag(v, o.repeatOff); }},
    {"at-mode", "no|sqw|svc", false, [](Options& o, const std::string& v) { return Choice(v, kAtModes, o.atMode); }},
    {"service-link", "on|silent", false,
     [](Options& o, const std::string& v) {
         if (v != "on" && v != "silent") return false;
         o.serviceLinkSilent = v == "silent";
         return true;
     }},
    {"no-answer", "COMMAND,...", false,
     [](Options& o, const std::string& v) {
         std::string list = v;
         std::replace(list.begin(), list.end(), ',', ' ');
         for (const std::string& t : Tokens(list)) {
             Command c{};
             if (!Choice(t, kCommands, c)) return false;
             o.noAnswer.push_back(c);
         }
         return true;
     }},
    {"exit-text", "TEXT", false, [](Options& o, const std::string& v) { o.exitText = v; return true; }},
    {"exit-text-delay-ms", "MS", false, [](Options& o, const std::string& v) { return Num(v, o.exitTextDelayMs); }},
    {"exit-text-repeat", "N", false, [](Options& o, const std::string& v) { return Num(v, o.exitTextRepeat); }},
    {"exit-text-interval-ms", "MS", false,
     [](Options& o, const std::string& v) { return Num(v, o.exitTextIntervalMs) && o.exitTextIntervalMs > 0; }},
    {"line-noise", "RATE", false, [](Options& o, const std::string& v) { return Rate(v, o.lineNoise); }},
    {"seed", "N", false, [](Options& o, const std::string& v) { return Num(v, o.seed); }},
    {"ack-timeout-ms", "MS", false, [](Options& o, const std::string& v) { return Num(v, o.ackTimeoutMs); }},
    {"nak", "POINT[*N]", false, [](Options& o, const std::string& v) { return AddFault(o, FaultKind::Nak, v); }},
    {"rubbish", "POINT[*N]", false, [](Options& o, const std::string& v) { return AddFault(o, FaultKind::Rubbish, v); }},
    {"rubbish-byte", "BYTE", false, [](Options& o, const std::string& v) { return Num(v, o.rubbishByte); }},
    {"silence", "POINT", false, [](Options& o, const std::string& v) { return AddFault(o, FaultKind::Silence, v); }},
    {"bad-check", "MI[*N|*all]", false, [](Options& o, const std::string& v) { return AddFault(o, FaultKind::BadCheck, v); }},
    {"error", "POINT CODE [DETAILS...]", false, [](Options& o, const std::string& v) { return AddFault(o, FaultKind::Error, v); }},
    {"text", "POINT TEXT", false, [](Options& o, const std::string& v) { return AddFault(o, FaultKind::Text, v); }},
    {"text-instead", "POINT TEXT", false,
     [](Options& o, const std::string& v) { return AddFault(o, FaultKind::TextInstead, v); }},
    {"unknown-mi", "POINT [MI]", false, [](Options& o, const std::string& v) { return AddFault(o, FaultKind::UnknownMi, v); }},
    {"late", "POINT MS", false, [](Options& o, const std::string& v) { return AddFault(o, FaultKind::Late, v); }},
    {"answer-data", "POINT HEXBYTES", false,
     [](Options& o, const std::string& v) { return AddFault(o, FaultKind::AnswerData, v); }},
    {"stray", "POINT [BYTE]", false, [](Options& o, const std::string& v) { return AddFault(o, FaultKind::Stray, v); }},
};

const Spec* Find(const std::string& key) {
    for (const Spec& s : kSpecs) {
        if (key == s.key) return &s;
    }
    return nullptr;
}

} // namespace

bool ParseFaultPoint(const std::string& text, FaultPoint& point) {
    const std::string t = Trim(text);
    const size_t colon = t.find(':');
    if (colon == std::string::npos) return false;
    const std::string kind = t.substr(0, colon);
    std::string rest = t.substr(colon + 1);
    point.occurrence = 1;
    if (kind == "mi") {
        const size_t at = rest.find('@');
        if (at != std::string::npos) {
            if (!Num(rest.substr(at + 1), point.occurrence) || point.occurrence == 0) return false;
            rest = rest.substr(0, at);
        }
        uint8_t mi = 0;
        if (!Num(rest, mi)) return false;
        point.kind = FaultPoint::Mi;
        point.number = mi;
        return true;
    }
    if (kind == "link") {
        const size_t at = rest.find('@');
        if (at != std::string::npos) {
            if (!Num(rest.substr(at + 1), point.occurrence) || point.occurrence == 0) return false;
            rest = rest.substr(0, at);
        }
        Command c{};
        if (!Choice(rest, kCommands, c)) return false;
        point.kind = FaultPoint::Link;
        point.number = static_cast<uint32_t>(c);
        return true;
    }
    if (kind == "frame" || kind == "record") {
        if (!Num(rest, point.number) || point.number == 0) return false;
        point.kind = kind == "frame" ? FaultPoint::Frame : FaultPoint::Record;
        return true;
    }
    return false;
}

const char* CommandName(Command c) { return kCommands[static_cast<size_t>(c)]; }

bool ApplyOption(Options& o, const std::string& keyIn, const std::string& valueIn, std::string& error) {
    const std::string key = Trim(keyIn);
    const std::string v = Trim(valueIn);
    const Spec* s = Find(key);
    if (!s || !s->apply) {
        error = "unknown option: " + key;
        return false;
    }
    if (!s->apply(o, v)) {
        error = "bad value for " + key + ": " + v;
        return false;
    }
    return true;
}

bool LoadScenario(Options& o, const std::string& path, std::string& error) {
    std::string text;
    if (!hostfile::ReadRegularFile(path, kScenarioLimit, "scenario", text, error)) {
        error = "cannot use scenario " + error;
        return false;
    }
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line = line.substr(0, hash);
        if (Trim(line).empty()) continue;
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (Trim(key) == "scenario") {
            error = path + ":" + std::to_string(number) + ": a scenario file cannot name another";
            return false;
        }
        if (!ApplyOption(o, key, value, error)) {
            error = path + ":" + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

ParseResult ParseCommandLine(Options& o, int argc, char** argv, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return ParseResult::Help;
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument: " + arg;
            return ParseResult::Error;
        }
        std::string key = arg.substr(2), value;
        const size_t eq = key.find('=');
        const bool inline_ = eq != std::string::npos;
        if (inline_) {
            value = key.substr(eq + 1);
            key = key.substr(0, eq);
        }
        const Spec* s = Find(key);
        if (!s) {
            error = "unknown option --" + key + " (phonesim --help lists them)";
            return ParseResult::Error;
        }
        if (!inline_) {
            bool ignored = false;
            const bool nextIsValue = i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0;
            if (s->flag) {
                // A yes/no option takes the next word only when it is a yes or a no.
                if (nextIsValue && *argv[i + 1] && Flag(argv[i + 1], ignored)) value = argv[++i];
            } else if (nextIsValue) {
                value = argv[++i];
            } else {
                error = "option --" + key + " needs a value (" + s->value + ")";
                return ParseResult::Error;
            }
        }
        if (!s->apply) {
            if (!LoadScenario(o, value, error)) return ParseResult::Error;
        } else if (!ApplyOption(o, key, value, error)) {
            return ParseResult::Error;
        }
    }
    return ParseResult::Run;
}

std::string Usage() {
    std::string u = "usage: phonesim --listen unix:PATH|tcp:127.0.0.1:PORT [--KEY VALUE | --KEY=VALUE]...\n"
                    "The phone at the far end of a simwire cable. Options (also as KEY = VALUE lines of a\n"
                    "scenario file); yes/no options may stand without a value:\n";
    for (const Spec& s : kSpecs) {
        std::string line = "  --";
        line += s.key;
        line += ' ';
        line += s.value;
        u += line + "\n";
    }
    u += "POINT: frame:K, record:K, mi:0xNN or mi:0xNN@N; in normal mode (late, stray) link:COMMAND or\n"
         "link:COMMAND@N. The phonesim section of doc/manual.md tells what each does.\n";
    return u;
}

} // namespace phonesim
