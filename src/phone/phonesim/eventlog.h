// The event log: one JSON object per line, written as things happen, so that a test can read
// what the phone saw and did even while the phone still runs.
#pragma once

#include "hostfile/hostfile.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace phonesim {

// One field of an event: a name and its JSON value (already encoded).
struct Field {
    std::string name;
    std::string json;
};

Field Str(const std::string& name, const std::string& value);
Field Int(const std::string& name, long long value);
Field Hex(const std::string& name, uint32_t value, int digits = 2); // as a "0x.." string
Field Bytes(const std::string& name, const uint8_t* data, size_t count); // "0a ff .."
Field Bytes(const std::string& name, const std::vector<uint8_t>& data);

class EventLog {
public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    bool Open(const std::string& path, std::string& error); // "" : no log
    // Closes the file; false with the first failed write or the close's failure.
    bool Finish(std::string& error);
    void Write(const std::string& event, std::initializer_list<Field> fields);
    void Write(const std::string& event, const std::vector<Field>& fields);
    // Lines written so far (kept also without a file, for tests in the same process).
    std::vector<std::string> Lines();

private:
    std::mutex mu_;
    hostfile::Replacement file_;
    std::string failure_; // the first write that failed
    std::vector<std::string> lines_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace phonesim
