#include "images/switch_on.h"

#include "images/blob.h"

#include <vector>

const uint8_t* SwitchOnProgramTarn() {
    static const std::vector<uint8_t> program = TaggedBlob("SWON TARN", kSwitchOnTarnLength);
    return program.data();
}

const uint8_t* SwitchOnProgramETarn() {
    static const std::vector<uint8_t> program = TaggedBlob("SWON ETARN", kSwitchOnETarnLength);
    return program.data();
}
