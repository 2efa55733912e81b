#include "images/tarn_blocks.h"

#include <array>
#include <vector>

#include "images/blob.h"

namespace {

struct Spec {
    const char* tag;
    uint16_t length;
};

// In the order of TarnBlockId.
constexpr Spec kSpecs[] = {
    {"BOT TARN 1 ORLEN", 254},   {"BOT TARN 1 VESSA", 254},   {"BOT TARN 2", 192},
    {"BOT TARN 3", 164},         {"BOT TARN 4 NORMAL", 250},  {"BOT TARN 4 DOUBLE", 254},
    {"BOT HITARN 1 ORLEN", 230}, {"BOT HITARN 1 VESSA", 230}, {"BOT HITARN 2", 192},
    {"BOT HITARN 3", 164},       {"BOT HITARN 4 NORMAL", 242}, {"BOT HITARN 4 TRACECABLE", 242},
    {"BOT HITARN 4 FAST", 242},
};
constexpr size_t kCount = sizeof kSpecs / sizeof kSpecs[0];
static_assert(kCount == static_cast<size_t>(TarnBlockId::HiTarn4Fast) + 1);

struct Blocks {
    std::array<std::vector<uint8_t>, kCount> bytes;
    std::array<BuiltinBootBlock, kCount> blocks;
    Blocks() {
        for (size_t i = 0; i < kCount; ++i) {
            bytes[i] = TaggedBlob(kSpecs[i].tag, kSpecs[i].length);
            blocks[i] = {kSpecs[i].tag, bytes[i].data(), kSpecs[i].length};
        }
    }
};

} // namespace

const BuiltinBootBlock& TarnBuiltinBlock(TarnBlockId id) {
    static const Blocks all;
    return all.blocks[static_cast<size_t>(id)];
}
