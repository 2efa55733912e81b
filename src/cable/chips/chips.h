// The chip generations a phone can be of, as the image header's ChipType names them: one
// entry per chip type, 0 to 5, with everything the run decides by it. Callers ask the entry,
// never compare the number; an odd rule of a generation is a field of its entry, with a note.
#pragma once

#include <cstdint>
#include <span>

// How the phone is brought into boot-strap mode.
enum class BootMethod : uint8_t {
    None,  // a chip type the program has no boot for: the update steps follow at once
    Tarn,  // boot-strap blocks through the boot box (Tarn, HiTarn)
    ETarn, // the boot ROM through the service link (E-Tarn, E-Tarn-Plus)
};

// The built-in boot-strap blocks of a Tarn-method boot.
enum class BootBlockSet : uint8_t { None, Tarn, HiTarn };

// Which switch-on program wakes the phone in normal mode.
enum class SwitchOnMethod : uint8_t { Tarn, ETarn };

// The line rates of a loader that runs at fixed rates, whatever BAUDRATE says.
struct FixedRate {
    uint32_t baudrate;
    uint8_t bootDivisor;
    uint8_t updateDivisor;
    int8_t doubleRate; // DOUBLERATE forced to this, or kKeepDoubleRate
};
inline constexpr int8_t kKeepDoubleRate = -1;

struct FixedRates {
    uint16_t ignoredMessage; // says that the configured BAUDRATE is not taken
    FixedRate normal;        // FASTBOOT off
    FixedRate fast;          // FASTBOOT on: the fast card
};

inline constexpr int8_t kNoUpdateProgram = -1;

struct ChipGeneration {
    const char* name;
    BootMethod boot;
    const char* bootName;      // the loader message names the boot by it
    bool internalRam;          // E-Tarn boot: the loader runs in internal RAM (block 1's variant)
    BootBlockSet bootBlocks;
    bool bootBoxTest;          // the boot box is looked for (CHECKBOOTBOX)
    uint8_t traceCableDivisor; // boot divisor when a trace cable stands in for the boot box
    const FixedRates* fixedRates; // nullptr: the configured rates count (BAUDRATE, DOUBLERATE)
    uint32_t flashBase;        // the identity (software date, model) lies near its end
    int voltageThresholdMv;    // the battery must hold this for an update
    SwitchOnMethod contactSwitchOn; // before the update, while the phone is contacted
    SwitchOnMethod finalSwitchOn;   // after the update, for the test of the new software
    bool compression;          // a compressed image may be sent
    bool flashIdList;          // the flash chips are asked for as a list after the flash code
    bool packagedSwInfo;       // a packaged image asks the phone for its software information
    int8_t vessaProgram;       // built-in update program for the Vessa ASIC, or kNoUpdateProgram
    int8_t orlenProgram;       // the same for the Orlen ASIC
    const char* orlenRefusal;  // said on standard error when the Orlen ASIC has no program
    bool programStampTraced;   // the built-in program's build date and time go to the trace
};

inline constexpr uint16_t kChipTypeCount = 6; // 0 to 5

// The entry of a chip type; a type above 5 gets the entry of an unknown generation.
const ChipGeneration& ChipGenerationOf(uint16_t chipType);
std::span<const ChipGeneration> ChipGenerations(); // chip types 0 to 5, in order
const ChipGeneration& UnknownChipGeneration();

// Where the identity lies: a fixed distance from the flash base.
inline constexpr uint32_t kSwDateOffset = 0x07FF00;
inline constexpr uint32_t kModelOffset = 0x07FF70;
inline uint32_t SwDateAddress(const ChipGeneration& chip) { return chip.flashBase + kSwDateOffset; }
inline uint32_t ModelAddress(const ChipGeneration& chip) { return chip.flashBase + kModelOffset; }
