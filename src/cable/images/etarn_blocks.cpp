#include "images/etarn_blocks.h"

#include <array>
#include <vector>

#include "images/blob.h"

namespace {

struct BlockSpec {
    const char* tag;
    uint16_t length;
};

constexpr uint16_t kSwitchBaudLength = 142;

// Block 1 in its two variants, blocks 2 to 6, then the "Switch Baudrate" blocks of codes 9 to 13.
constexpr std::array<BlockSpec, 12> kSpecs = {{
    {"BOT ETARN 1 EXTRAM", 254},
    {"BOT ETARN 1 INTRAM", 244},
    {"BOT ETARN 2", 242},
    {"BOT ETARN 3", 208},
    {"BOT ETARN 4", 170},
    {"BOT ETARN 5", 214},
    {"BOT ETARN 6", 244},
    {"BOT ETARN BAUD 9", kSwitchBaudLength},
    {"BOT ETARN BAUD 10", kSwitchBaudLength},
    {"BOT ETARN BAUD 11", kSwitchBaudLength},
    {"BOT ETARN BAUD 12", kSwitchBaudLength},
    {"BOT ETARN BAUD 13", kSwitchBaudLength},
}};
constexpr size_t kFirstOfBlocks2To6 = 2;
constexpr size_t kFirstSwitchBaud = 7;

ETarnBootBlock BlockAt(size_t index) {
    // Made once from their tags; constant for the rest of the run.
    static const std::array<std::vector<uint8_t>, kSpecs.size()> bytes = [] {
        std::array<std::vector<uint8_t>, kSpecs.size()> made;
        for (size_t i = 0; i < kSpecs.size(); ++i) made[i] = TaggedBlob(kSpecs[i].tag, kSpecs[i].length);
        return made;
    }();
    return {kSpecs[index].tag, bytes[index].data(), kSpecs[index].length};
}

constexpr ETarnBootBlock kNoBlock{"", nullptr, 0};

} // namespace

ETarnBootBlock ETarnBlock1(uint16_t internalRam) {
    return BlockAt(internalRam ? 1 : 0);
}

ETarnBootBlock ETarnBlock(int number) {
    if (number < 2 || number > 6) return kNoBlock;
    return BlockAt(kFirstOfBlocks2To6 + static_cast<size_t>(number - 2));
}

ETarnBootBlock ETarnSwitchBaudBlock(uint16_t rateCode) {
    if (rateCode < 9 || rateCode > 13) return kNoBlock;
    return BlockAt(kFirstSwitchBaud + (rateCode - 9u));
}
