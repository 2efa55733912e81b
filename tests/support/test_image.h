// Test images for the update steps run in-process: a header from `xbitool build` keys, data
// records for one or more areas, and the flash contents they must leave in the phone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "xbiwriter.h"

namespace updatetest {

using xbiw::Bytes;

struct Area {
    uint32_t address;
    Bytes data;
};

// The bytes of n data bytes derived from a seed, not a constant run.
inline Bytes Payload(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x);
    }
    return b;
}

struct TestImage {
    std::string keys; // header keys, one "Key = value" per line
    std::vector<Area> areas;

    Bytes Records() const {
        Bytes out;
        for (const Area& a : areas) {
            const Bytes r = xbiw::MakeRecords(a.data, a.address);
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }
    Bytes File() const {
        xbiw::Description d;
        std::string error;
        if (!xbiw::ParseDescription(keys, ".", d, error)) throw std::runtime_error("bad description: " + error);
        Bytes out = d.header;
        const Bytes r = Records();
        out.insert(out.end(), r.begin(), r.end());
        return out;
    }
    size_t RecordCount() const {
        size_t n = 0;
        for (const Area& a : areas) n += (a.data.size() + 63) / 64;
        return n;
    }
    // Address -> byte, as the records program them.
    std::map<uint32_t, uint8_t> Flash() const {
        std::map<uint32_t, uint8_t> f;
        for (const Area& a : areas)
            for (size_t i = 0; i < a.data.size(); ++i) f[a.address + static_cast<uint32_t>(i)] = a.data[i];
        return f;
    }
};

// The simulator's flash dump ("AAAAAA: hh hh ...") read back as address -> byte.
inline std::map<uint32_t, uint8_t> ParseDump(const std::string& text) {
    std::map<uint32_t, uint8_t> f;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.size() < 7 || line[6] != ':') continue;
        uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(0, 6), nullptr, 16));
        for (size_t i = 7; i + 3 <= line.size(); i += 3) f[address++] = static_cast<uint8_t>(std::stoul(line.substr(i + 1, 2), nullptr, 16));
    }
    return f;
}

} // namespace updatetest
