#include "logsummary.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include "consoleformat/json.h"

namespace {

struct Counts {
    int updates = 0, done = 0, failed = 0;
};

struct Cause {
    int count = 0;
    std::string message; // the first run's
};

std::string TextAt(const JsonValue& record, const char* path) {
    const JsonValue* v = record.Find(path);
    return v && v->kind == JsonValue::String ? v->text : "";
}

// "COM1 /dev/ttyUSB0 (FT232R USB UART, serial A9XYZ)" or "COM1 unix:/run/phone.sock".
std::string PortName(const JsonValue& record) {
    const JsonValue* com = record.Find("port.com");
    std::string name = "COM" + std::to_string(com && com->kind == JsonValue::Number ? static_cast<int>(com->number) : 0);
    const std::string device = TextAt(record, "port.device.path");
    if (device.empty()) return name + " " + TextAt(record, "port.address");
    name += " " + device;
    std::string adapter = TextAt(record, "port.device.product");
    const std::string serial = TextAt(record, "port.device.serial");
    if (!serial.empty()) adapter += (adapter.empty() ? "serial " : ", serial ") + serial;
    return adapter.empty() ? name : name + " (" + adapter + ")";
}

std::string CountsText(const Counts& c) {
    char text[96];
    std::snprintf(text, sizeof text, "%d update%s, %d done, %d failed", c.updates, c.updates == 1 ? "" : "s", c.done,
                  c.failed);
    return text;
}

} // namespace

std::string LocalDayOf(const std::string& utc) {
    struct tm t {};
    if (utc.size() != 20 || std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &t.tm_year, &t.tm_mon, &t.tm_mday,
                                        &t.tm_hour, &t.tm_min, &t.tm_sec) != 6)
        return "";
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    const time_t seconds = timegm(&t);
    struct tm local {};
    if (!localtime_r(&seconds, &local)) return "";
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return day;
}

std::string SummariseUpdateLog(const std::string& logText, const std::string& day, int& brokenLines) {
    brokenLines = 0;
    Counts all;
    std::map<std::string, Counts> ports;
    std::map<int, Cause> causes;
    size_t from = 0;
    while (from < logText.size()) {
        size_t nl = logText.find('\n', from);
        if (nl == std::string::npos) nl = logText.size();
        const std::string line = logText.substr(from, nl - from);
        from = nl + 1;
        if (line.empty()) continue;
        JsonValue record;
        const JsonValue* code = nullptr;
        if (!JsonParse(line, record) || !(code = record.Find("result.code")) || code->kind != JsonValue::Number) {
            ++brokenLines;
            continue;
        }
        if (LocalDayOf(TextAt(record, "start")) != day) continue;
        Counts& port = ports[PortName(record)];
        const bool done = code->number == 0;
        for (Counts* c : {&all, &port}) {
            ++c->updates;
            ++(done ? c->done : c->failed);
        }
        if (done) continue;
        Cause& cause = causes[static_cast<int>(code->number)];
        if (cause.count++ == 0) cause.message = TextAt(record, "result.message");
    }

    std::string out = day + ": " + CountsText(all) + "\n";
    if (all.updates == 0) return out;
    out += "updates per port:\n";
    for (const auto& [name, counts] : ports) out += "  " + name + ": " + CountsText(counts) + "\n";
    if (causes.empty()) return out;
    out += "failures by cause (exit code, runs, message):\n";
    // The most frequent cause first.
    std::vector<std::pair<int, Cause>> ordered(causes.begin(), causes.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
    for (const auto& [code, cause] : ordered) {
        char head[48];
        std::snprintf(head, sizeof head, "  %5d  %3dx  ", code, cause.count);
        out += head + (cause.message.empty() ? std::string("(no message)") : cause.message) + "\n";
    }
    return out;
}
