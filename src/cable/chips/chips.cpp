// One entry per chip generation, in the way a flash tool keeps its chips. What a generation
// does differently from its neighbours stays in its entry, with the reason beside it.
#include "chips/chips.h"

#include "images/update_software.h"

namespace {

// V4 (HiTarn): the loader's rates are fixed; at the fast card's rate DOUBLERATE goes on.
constexpr FixedRates kV4Rates = {
    .ignoredMessage = 8,
    .normal = {.baudrate = 115000, .bootDivisor = 4, .updateDivisor = 1, .doubleRate = 0},
    .fast = {.baudrate = 203000, .bootDivisor = 4, .updateDivisor = 2, .doubleRate = 1},
};

// E-Tarn: fixed rates too, but DOUBLERATE stays as configured (it only shows in the trace).
constexpr FixedRates kETarnRates = {
    .ignoredMessage = 9,
    .normal = {.baudrate = 115200, .bootDivisor = 2, .updateDivisor = 1, .doubleRate = kKeepDoubleRate},
    .fast = {.baudrate = 203000, .bootDivisor = 2, .updateDivisor = 2, .doubleRate = kKeepDoubleRate},
};

constexpr const char* kOrlenV4 = "Orlen-ASIC with V4 not longer supported \n";
constexpr const char* kOrlenETarn = "Orlen-ASIC with ETarn not supported \n";

constexpr ChipGeneration kTarn = {
    .name = "Tarn",
    .boot = BootMethod::Tarn,
    .bootName = "Tarn/HiTarn",
    .internalRam = false,
    .bootBlocks = BootBlockSet::Tarn,
    .bootBoxTest = false, // its blocks are the same with a boot box or without: none is looked for
    .traceCableDivisor = 0,
    .fixedRates = nullptr,
    .flashBase = 0x000000,
    .voltageThresholdMv = 3500,
    .contactSwitchOn = SwitchOnMethod::Tarn,
    .finalSwitchOn = SwitchOnMethod::Tarn,
    .compression = false,
    .flashIdList = false,
    .packagedSwInfo = false,
    .vessaProgram = kUpdateProgramB,
    .orlenProgram = kUpdateProgramA,
    .orlenRefusal = nullptr,
    .programStampTraced = true,
};

// V4 (HiTarn): booted as a Tarn is, with blocks, rates and update programs of its own.
constexpr ChipGeneration kHiTarn = [] {
    ChipGeneration chip = kTarn;
    chip.name = "HiTarn (V4)";
    chip.bootBlocks = BootBlockSet::HiTarn;
    chip.bootBoxTest = true;
    chip.traceCableDivisor = 4;
    chip.fixedRates = &kV4Rates;
    // Only the V4 platform's packaged images check the phone's software before the erase.
    chip.packagedSwInfo = true;
    chip.vessaProgram = kUpdateProgramE;
    chip.orlenProgram = kNoUpdateProgram;
    chip.orlenRefusal = kOrlenV4;
    return chip;
}();

constexpr ChipGeneration kETarn = {
    .name = "E-Tarn",
    .boot = BootMethod::ETarn,
    .bootName = "ETarn",
    .internalRam = false,
    .bootBlocks = BootBlockSet::None,
    .bootBoxTest = true,
    .traceCableDivisor = 2,
    .fixedRates = &kETarnRates,
    // The only generation whose flash, and so its identity, lies in the upper half.
    .flashBase = 0x800000,
    .voltageThresholdMv = 3100, // the only one updated down to 3.1 V
    .contactSwitchOn = SwitchOnMethod::ETarn,
    .finalSwitchOn = SwitchOnMethod::ETarn,
    .compression = true, // the only loader that takes a compressed image
    .flashIdList = true,
    .packagedSwInfo = false,
    .vessaProgram = kUpdateProgramC,
    .orlenProgram = kNoUpdateProgram,
    .orlenRefusal = kOrlenETarn,
    .programStampTraced = false, // the E-Tarn programs were never traced with their stamp
};

// Chip type 4 boots and loads as type 3 does, but keeps the older generations' ways in
// normal mode: its identity in the lower half, 3.5 V, the Tarn switch-on both times; and a
// compressed image is refused as for them.
constexpr ChipGeneration kETarnType4 = [] {
    ChipGeneration chip = kETarn;
    chip.flashBase = 0x000000;
    chip.voltageThresholdMv = 3500;
    chip.contactSwitchOn = SwitchOnMethod::Tarn;
    chip.finalSwitchOn = SwitchOnMethod::Tarn;
    chip.compression = false;
    return chip;
}();

// The E-Tarn-Plus loader runs in internal RAM: the short variant of boot block 1. In normal
// mode it is contacted the E-Tarn way, yet switched on the Tarn way for the final test.
constexpr ChipGeneration kETarnPlus = [] {
    ChipGeneration chip = kETarnType4;
    chip.name = "E-Tarn-Plus";
    chip.bootName = "ETarnPlus";
    chip.internalRam = true;
    chip.contactSwitchOn = SwitchOnMethod::ETarn;
    chip.vessaProgram = kUpdateProgramD;
    chip.orlenRefusal = nullptr; // no program for the Orlen ASIC, and unlike 1 to 4 not a word said
    return chip;
}();

// Chip types 1 and 2 are the same V4 platform to the PC.
constexpr ChipGeneration kChipTypes[kChipTypeCount] = {kTarn, kHiTarn, kHiTarn, kETarn, kETarnType4, kETarnPlus};

// A chip type above 5 is nothing the program can boot or load; every other decision takes its
// default: the Tarn's rates and normal-mode ways, yet a boot box looked for and the flash
// chips asked for as a list, as for the newer generations.
constexpr ChipGeneration kUnknown = [] {
    ChipGeneration chip = kTarn;
    chip.name = "unknown";
    chip.boot = BootMethod::None;
    chip.bootName = nullptr;
    chip.bootBlocks = BootBlockSet::None;
    chip.bootBoxTest = true;
    chip.traceCableDivisor = 2;
    chip.flashIdList = true;
    chip.vessaProgram = kNoUpdateProgram;
    chip.orlenProgram = kNoUpdateProgram;
    chip.programStampTraced = false;
    return chip;
}();

} // namespace

const ChipGeneration& ChipGenerationOf(uint16_t chipType) {
    return chipType < kChipTypeCount ? kChipTypes[chipType] : kUnknown;
}

std::span<const ChipGeneration> ChipGenerations() { return kChipTypes; }

const ChipGeneration& UnknownChipGeneration() { return kUnknown; }
