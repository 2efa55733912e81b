// The boot-strap blocks of the Tarn and HiTarn generations that the program carries. The
// phone's boot ROM runs them; the last one starts the loader at its own rate factor.
#pragma once

#include <cstdint>

enum class TarnBlockId {
    Tarn1Orlen,
    Tarn1Vessa,
    Tarn2,
    Tarn3,
    Tarn4Normal,
    Tarn4Double,
    HiTarn1Orlen,
    HiTarn1Vessa,
    HiTarn2,
    HiTarn3,
    HiTarn4Normal,
    HiTarn4TraceCable,
    HiTarn4Fast,
};

struct BuiltinBootBlock {
    const char* name; // also the tag the block begins with
    const uint8_t* data;
    uint16_t length;
};

// Constant for the whole run; made on first use.
const BuiltinBootBlock& TarnBuiltinBlock(TarnBlockId id);
