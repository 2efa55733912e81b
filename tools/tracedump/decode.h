// Turns trace bytes into text lines: a trace file (records one after the other) or a
// captured serial trace (lead bytes before each record, EMV records in between).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tracedump {

// True when the bytes begin as a serial trace stream does.
bool LooksLikeSerialStream(const uint8_t* bytes, size_t size);

// One line per record; damaged or cut records are reported in a line of their own and
// skipped. Never reads outside the bytes.
std::vector<std::string> DecodeTraceFile(const uint8_t* bytes, size_t size);
std::vector<std::string> DecodeSerialStream(const uint8_t* bytes, size_t size);

// The values of one record's payload by its format; false when payload and format disagree.
bool DecodePayload(const char* format, const uint8_t* payload, size_t size, std::string& text);

} // namespace tracedump
