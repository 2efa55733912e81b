#include "phonesim/options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace phonesim {

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t& out) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(t.c_str(), &end, 0);
    if (*end != '\0' || v > max) return false;
    out = v;
    return true;
}

template <typename T>
bool Num(const std::string& text, T& out) {
    uint64_t v = 0;
    if (!ParseNumber(text, static_cast<uint64_t>(static_cast<T>(~T{0})), v)) return false;
    out = static_cast<T>(v);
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

bool OneOf(const std::string& v, std::initializer_list<const char*> allowed) {
    for (const char* a : allowed) {
        if (v == a) return true;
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

// "POINT[*N]"
bool CountedFault(const std::string& value, Fault& f) {
    std::string v = Trim(value);
    const size_t star = v.find('*');
    if (star != std::string::npos) {
        if (!Num(v.substr(star + 1), f.count) || f.count == 0) return false;
        v = v.substr(0, star);
    }
    return ParseFaultPoint(v, f.at);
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
        const size_t hash = rest.find('@');
        if (hash != std::string::npos) {
            if (!Num(rest.substr(hash + 1), point.occurrence) || point.occurrence == 0) return false;
            rest = rest.substr(0, hash);
        }
        uint8_t mi = 0;
        if (!Num(rest, mi)) return false;
        point.kind = FaultPoint::Mi;
        point.number = mi;
        return true;
    }
    if (kind == "frame" || kind == "record") {
        if (!Num(rest, point.number) || point.number == 0) return false;
        point.kind = kind == "frame" ? FaultPoint::Frame : FaultPoint::Record;
        return true;
    }
    return false;
}

bool IsEtarn(const Options& o) { return o.chip == "etarn" || o.chip == "etarnplus"; }

bool ApplyOption(Options& o, const std::string& keyIn, const std::string& valueIn, std::string& error) {
    const std::string key = Trim(keyIn);
    const std::string v = Trim(valueIn);
    bool ok = true;
    auto bad = [&]() {
        error = "bad value for " + key + ": " + v;
        return false;
    };
    if (key == "listen") o.listen = v;
    else if (key == "serve-forever") ok = Flag(v, o.serveForever);
    else if (key == "events") o.events = v;
    else if (key == "flash-dump") o.flashDump = v;
    else if (key == "start") { o.start = v; ok = OneOf(v, {"normal", "off", "loader", "tsw"}); }
    else if (key == "rate") ok = Num(v, o.rate) && o.rate > 0;
    else if (key == "framing") {
        o.framing = v;
        ok = v.size() == 3 && v[0] >= '5' && v[0] <= '8' && std::string("NEOMS").find(v[1]) != std::string::npos &&
             (v[2] == '1' || v[2] == '2');
    }
    else if (key == "pace") ok = Flag(v, o.pace);
    else if (key == "cable") { o.cable = v; ok = OneOf(v, {"bootbox", "tracecable"}); }
    else if (key == "chip") {
        ok = OneOf(v, {"tarn", "hitarn", "etarn", "etarnplus"});
        if (ok) {
            o.chip = v;
            o.chipType = v == "tarn" ? 0 : v == "hitarn" ? 1 : v == "etarn" ? 3 : 5;
        }
    }
    else if (key == "chip-type") {
        ok = Num(v, o.chipType) && o.chipType <= 5;
        if (ok) o.chip = o.chipType == 0 ? "tarn" : o.chipType <= 2 ? "hitarn" : o.chipType <= 4 ? "etarn" : "etarnplus";
    }
    else if (key == "asic") { o.asic = v; ok = OneOf(v, {"orlen", "vessa"}); }
    else if (key == "boot-rate") ok = v == "auto" ? (o.bootRate = 0, true) : Num(v, o.bootRate);
    else if (key == "boot-blocks") ok = Num(v, o.bootBlocks) && o.bootBlocks > 0;
    else if (key == "manual-on-ms") ok = Num(v, o.manualOnMs);
    else if (key == "mask") {
        o.masks.clear();
        for (const std::string& t : Tokens(v)) {
            uint8_t m = 0;
            if (!Num(t, m)) return bad();
            o.masks.push_back(m);
        }
        ok = !o.masks.empty();
    }
    else if (key == "etarn-switch-fails") ok = Flag(v, o.etarnSwitchFails);
    else if (key == "memtest-error") ok = Num(v, o.memtestError);
    else if (key == "wrong-tsw-error") ok = Num(v, o.wrongTswError);
    else if (key == "loader-factor") ok = Num(v, o.loaderFactor);
    else if (key == "flash-chips") {
        o.flashChips.clear();
        for (const std::string& t : Tokens(v)) {
            const size_t colon = t.find(':');
            FlashChipId id;
            if (colon == std::string::npos || !Num("0x" + t.substr(0, colon), id.manufacturer) ||
                !Num("0x" + t.substr(colon + 1), id.device)) {
                return bad();
            }
            o.flashChips.push_back(id);
        }
    }
    else if (key == "flash-form") ok = Num(v, o.flashForm);
    else if (key == "flash-id2") ok = Num(v, o.flashId2);
    else if (key == "flash-units") ok = Num(v, o.flashUnits);
    else if (key == "flash-base") ok = Num(v, o.flashBase) && o.flashBase <= 0xFFFFFF;
    else if (key == "block-size") ok = Num(v, o.blockSize) && o.blockSize > 0;
    else if (key == "erase-info") ok = Num(v, o.eraseInfo);
    else if (key == "old-software") ok = Flag(v, o.oldSoftware);
    else if (key == "compression") ok = Flag(v, o.compression);
    else if (key == "preload") {
        const size_t colon = v.find(':');
        Options::Preload p;
        if (colon == std::string::npos || !Num(v.substr(0, colon), p.address) ||
            !HexBytes(v.substr(colon + 1), p.bytes)) {
            return bad();
        }
        o.preloads.push_back(p);
    }
    else if (key == "sw-date") o.swDate = v;
    else if (key == "sw-time") o.swTime = v;
    else if (key == "model") ok = !(o.model = v).empty() && v.size() <= 16;
    else if (key == "sw-version") ok = Num(v, o.swVersion);
    else if (key == "new-sw-date") o.newSwDate = v;
    else if (key == "sw-info") { o.swInfo = v; ok = OneOf(v, {"model", "time", "blank"}); }
    else if (key == "prev-date") o.prevDate = v;
    else if (key == "prev-time") o.prevTime = v;
    else if (key == "update-count") ok = Num(v, o.updateCount);
    else if (key == "interruptions") ok = Num(v, o.interruptions);
    else if (key == "erase-pulses") ok = Num(v, o.erasePulses);
    else if (key == "voltage") ok = Num(v, o.voltageMv);
    else if (key == "ignition") { o.ignition = v; ok = OneOf(v, {"dtr", "high", "low"}); }
    else if (key == "repeat-off") ok = Flag(v, o.repeatOff);
    else if (key == "at-mode") { o.atMode = v; ok = OneOf(v, {"no", "sqw", "svc"}); }
    else if (key == "service-link") {
        ok = OneOf(v, {"on", "silent"});
        o.serviceLinkSilent = v == "silent";
    }
    else if (key == "no-answer") {
        std::string list = v;
        std::replace(list.begin(), list.end(), ',', ' ');
        for (const std::string& t : Tokens(list)) {
            if (!OneOf(t, {"ping", "memory", "ignition", "voltage", "version", "model", "date", "repeat-off"})) {
                return bad();
            }
            o.noAnswer.push_back(t);
        }
    }
    else if (key == "exit-text") o.exitText = v;
    else if (key == "exit-text-delay-ms") ok = Num(v, o.exitTextDelayMs);
    else if (key == "exit-text-repeat") ok = Num(v, o.exitTextRepeat);
    else if (key == "ack-timeout-ms") ok = Num(v, o.ackTimeoutMs);
    else if (key == "nak" || key == "rubbish") {
        Fault f;
        ok = CountedFault(v, f);
        (key == "nak" ? o.naks : o.rubbish).push_back(f);
    }
    else if (key == "rubbish-byte") ok = Num(v, o.rubbishByte);
    else if (key == "silence") ok = ParseFaultPoint(v, o.silence);
    else if (key == "bad-check") {
        // MI[*N], MI*all
        Fault f;
        std::string mi = v;
        const size_t star = v.find('*');
        if (star != std::string::npos) {
            mi = v.substr(0, star);
            const std::string n = Trim(v.substr(star + 1));
            if (n == "all") f.count = 0;
            else if (!Num(n, f.count) || f.count == 0) return bad();
        }
        uint8_t m = 0;
        ok = Num(mi, m);
        f.data.push_back(m);
        o.badChecks.push_back(f);
    }
    else if (key == "prompt-block") {
        const std::vector<std::string> t = Tokens(v);
        if (t.empty() || !Num(t[0], o.promptBlockAfter) || o.promptBlockAfter == 0) return bad();
        o.promptBlock = {0x01};
        if (t.size() > 1) o.promptBlock.clear();
        for (size_t i = 1; i < t.size(); ++i) {
            uint8_t b = 0;
            if (!Num(t[i], b)) return bad();
            o.promptBlock.push_back(b);
        }
    }
    else if (key == "error" || key == "unknown-mi" || key == "late" || key == "text" || key == "text-instead") {
        const std::vector<std::string> t = Tokens(v);
        Fault f;
        if (t.empty() || !ParseFaultPoint(t[0], f.at)) return bad();
        if (key == "text" || key == "text-instead") {
            const size_t at = v.find(t[0]) + t[0].size();
            f.text = Trim(v.substr(at));
            if (f.text.empty()) f.text = "phone says hello";
            (key == "text" ? o.texts : o.textsInstead).push_back(f);
        } else if (key == "late") {
            if (t.size() != 2 || !Num(t[1], f.ms)) return bad();
            o.lates.push_back(f);
        } else {
            for (size_t i = 1; i < t.size(); ++i) {
                uint8_t b = 0;
                if (!Num(t[i], b)) return bad();
                f.data.push_back(b);
            }
            if (key == "error" && f.data.empty()) return bad();
            if (key == "unknown-mi" && f.data.empty()) f.data.push_back(0x77);
            (key == "error" ? o.errors : o.unknownMis).push_back(f);
        }
    }
    else {
        error = "unknown option: " + key;
        return false;
    }
    if (!ok) return bad();
    return true;
}

bool LoadScenario(Options& o, const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open scenario " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line = line.substr(0, hash);
        if (Trim(line).empty()) continue;
        const size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (!ApplyOption(o, key, value, error)) {
            error = path + ":" + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

bool ParseCommandLine(Options& o, int argc, char** argv, std::string& error) {
    static const char* const kFlags[] = {"serve-forever", "pace", "old-software", "compression",
                                         "repeat-off", "etarn-switch-fails"};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument: " + arg;
            return false;
        }
        arg = arg.substr(2);
        std::string key = arg, value;
        const size_t eq = arg.find('=');
        if (eq != std::string::npos) {
            key = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else {
            bool isFlag = false;
            for (const char* f : kFlags) isFlag = isFlag || key == f;
            bool word = false;
            if (isFlag && i + 1 < argc) {
                bool ignored = false;
                const std::string next = argv[i + 1];
                word = next.rfind("--", 0) != 0 && !next.empty() && Flag(next, ignored);
            }
            if (word) {
                value = argv[++i];
            } else if (!isFlag) {
                if (i + 1 >= argc) {
                    error = "option --" + key + " needs a value";
                    return false;
                }
                value = argv[++i];
            }
        }
        if (key == "scenario") {
            if (!LoadScenario(o, value, error)) return false;
        } else if (!ApplyOption(o, key, value, error)) {
            return false;
        }
    }
    return true;
}

} // namespace phonesim
