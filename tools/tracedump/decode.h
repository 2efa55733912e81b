// Turns trace bytes into text lines: a trace file (records one after the other) or a
// captured serial trace (lead bytes before each record, EMV records in between).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tracedump {

// True when the bytes begin as a serial trace stream does.
bool LooksLikeSerialStream(const uint8_t* bytes, size_t size);

// One line per record; damaged or cut records are reported in a line of their own and
// skipped. Never reads outside the bytes.
std::vector<std::string> DecodeTraceFile(const uint8_t* bytes, size_t size);
std::vector<std::string> DecodeSerialStream(const uint8_t* bytes, size_t size);

// Decodes while the bytes come in (from a pipe too), holding at most one record's bytes
// besides the chunk just fed. json: each line a JSON object instead of text
// ({"offset", "id", "group", "meaning", "values"} for a record, "emv" for an EMV record,
// "damaged", "cut" or "skipped" for bytes that are none).
class StreamDecoder {
public:
    using Emit = std::function<void(const std::string&)>;
    explicit StreamDecoder(bool serial, bool json = false);
    // Emits the lines the bytes so far complete; final: the input ends after these bytes.
    void Feed(const uint8_t* bytes, size_t size, bool final, const Emit& emit);

private:
    size_t Records(bool final, const Emit& emit);
    size_t Serial(bool final, const Emit& emit);

    void Say(const Emit& emit, const std::string& text, const std::string& json) const {
        emit(json_ ? json : text);
    }

    bool serial_;
    bool json_;
    bool ended_ = false;
    std::vector<uint8_t> pending_;
    size_t base_ = 0; // input offset of pending_[0]
    size_t rubbishFrom_ = 0, rubbish_ = 0;
};

// The values of one record's payload by its format; false when payload and format disagree.
bool DecodePayload(const char* format, const uint8_t* payload, size_t size, std::string& text);
// The same values as the items of a JSON array (numbers; strings for %s).
bool DecodePayloadJson(const char* format, const uint8_t* payload, size_t size, std::string& items);

} // namespace tracedump
