// Frames as the phone-side update software sees them: control blocks and data records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace linktest {

using Bytes = std::vector<uint8_t>;

inline Bytes ControlBlock(uint8_t mi, const Bytes& data) {
    Bytes b = {0xFF, 0xFF, 0xFF, static_cast<uint8_t>(data.size() + 1), mi};
    // Sized, then copied: insert() behind a braced start trips GCC 12's -Warray-bounds at -O3.
    b.resize(b.size() + data.size());
    std::copy(data.begin(), data.end(), b.end() - static_cast<std::ptrdiff_t>(data.size()));
    uint8_t check = 0;
    for (uint8_t x : b) check ^= x;
    b.push_back(check);
    return b;
}

inline Bytes Record(uint32_t address, uint8_t count, uint8_t seed) {
    Bytes r = {static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
               static_cast<uint8_t>(address), count};
    for (int i = 0; i < count; ++i) r.push_back(static_cast<uint8_t>(seed + i * 7));
    uint8_t check = 0;
    for (uint8_t x : r) check ^= x;
    r.push_back(check);
    return r;
}

// What the exchange handed to the handlers it was given (they cannot capture: plain functions).
struct Recorded {
    int failures = 0;
    uint16_t failureResult = 0xFFFF;
    int errorInfos = 0;
    Bytes errorInfo;
};
inline Recorded g_rec;

inline void RecordFailure(uint16_t r) {
    ++g_rec.failures;
    g_rec.failureResult = r;
}
inline void RecordErrorInfo(uint16_t, uint8_t* answer) {
    ++g_rec.errorInfos;
    g_rec.errorInfo.assign(answer, answer + 2 + answer[1]);
}

} // namespace linktest
