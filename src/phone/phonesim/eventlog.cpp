#include "phonesim/eventlog.h"

#include <cerrno>
#include <cstring>

namespace phonesim {

namespace {

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

Field Str(const std::string& name, const std::string& value) { return {name, Quote(value)}; }
Field Int(const std::string& name, long long value) { return {name, std::to_string(value)}; }

Field Hex(const std::string& name, uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return {name, Quote(buf)};
}

Field Bytes(const std::string& name, const uint8_t* data, size_t count) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        if (i) s += ' ';
        s += buf;
    }
    return {name, Quote(s)};
}

Field Bytes(const std::string& name, const std::vector<uint8_t>& data) {
    return Bytes(name, data.data(), data.size());
}

EventLog::~EventLog() = default;

bool EventLog::Open(const std::string& path, std::string& error) {
    if (path.empty()) return true;
    // In place from the start, so that a test can read it while the phone runs; made under a
    // fresh name, so that a link planted at the name is replaced rather than written through.
    if (file_.Open(path, 0666, error) && file_.Publish(error)) return true;
    error = "event log " + error;
    return false;
}

bool EventLog::Finish(std::string& error) {
    std::lock_guard<std::mutex> lock(mu_);
    std::string closeError;
    const bool closed = !file_.IsOpen() || file_.Close(closeError);
    if (failure_.empty() && !closed) failure_ = closeError;
    if (failure_.empty()) return true;
    error = "event log " + failure_;
    return false;
}

void EventLog::Write(const std::string& event, std::initializer_list<Field> fields) {
    Write(event, std::vector<Field>(fields));
}

void EventLog::Write(const std::string& event, const std::vector<Field>& fields) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
    std::string line = "{\"t\":" + std::to_string(ms.count()) + ",\"event\":" + Quote(event);
    for (const Field& f : fields) {
        line += ',';
        line += Quote(f.name);
        line += ':';
        line += f.json;
    }
    line += "}";
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(line);
    // After a failed write the log stops: a reader finds whole lines only.
    if (file_.IsOpen() && failure_.empty()) {
        line += '\n';
        file_.Write(line.data(), line.size(), failure_);
    }
}

std::vector<std::string> EventLog::Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
}

} // namespace phonesim
