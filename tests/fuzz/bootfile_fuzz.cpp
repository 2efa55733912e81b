// A boot file that BOT_FILES names, read for the entries the input's first byte picks (bits 0-6:
// entries 0-6; bit 7: a HiTarn and not a Tarn, so both sets of built-in blocks fill the rest).
// Every entry from the file holds exactly the file, every other one its built-in block.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "pcseri/tarnyc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    ++data;
    --size;
    // A boot file longer than a block can be, or an empty one, ends the program on purpose.
    if (size == 0 || size > kBootFileMaxSize) return 0;
    std::string name = fuzz::ScratchFile(data, size);
    BootFileEntry files[kBootFileEntries] = {};
    uint16_t given = 0;
    for (int i = 0; i < 7; ++i) {
        if (!(pick & (1 << i))) continue;
        files[i].name = name.data();
        files[i].given = 1;
        ++given;
    }
    BootBlock list[kBootBlockEntries];
    const uint16_t chipType = pick & 0x80 ? 1 : 0;
    const uint16_t count = SelectBootBlocks(list, kBootBlockEntries, files, pick & 1, pick >> 1 & 1, pick >> 2 & 1, chipType);
    uint16_t expected = given;
    for (int i = 0; i < kBootBlockEntries; ++i) {
        const BootBlock& b = list[i];
        if (files[i].given) {
            if (!b.present || b.length != size || (size && std::memcmp(b.data, data, size) != 0))
                fuzz::Fail("a boot file's block is not the file");
        } else if (i < 4) {
            ++expected;
            if (!b.present || !b.data || b.length == 0) fuzz::Fail("a built-in block is missing");
        } else if (b.present) {
            fuzz::Fail("an entry present that nothing filled");
        }
    }
    if (count != expected) fuzz::Fail("the count is not the blocks present");
    TarnBootReset();
    return 0;
}
