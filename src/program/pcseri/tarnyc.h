// The boot of the older chip generations (Tarn, HiTarn): ignition pulses on DTR wake the
// phone's boot ROM, which answers 0x00 with the prompt 0xA5 and then takes a chain of
// boot-strap blocks, prompting 0xA5 after each but the last. The last block starts the
// loader, which then speaks the block protocol.
#pragma once

#include <cstdint>

#include "progstate/progstate.h" // the module registers its reset
#include "tavoini/settings.h"

struct BootBlock {
    const char* name = nullptr; // shown in traces: the file name or the built-in block's name
    const uint8_t* data = nullptr;
    uint16_t length = 0;
    uint16_t present = 0;
};

inline constexpr int kBootBlockEntries = 10;
inline constexpr uint16_t kBootFileMaxSize = 254;

// Results of TarnBoot.
inline constexpr uint16_t kTarnBootTaken = 0;
inline constexpr uint16_t kTarnBootFailed = 1;      // four attempts, each with a new wake-up
inline constexpr uint16_t kTarnBootPhoneBlock = 255; // the loader began a control block

// Fills list (entries of them) with the built-in set for the chip, ASIC, rate and cable, each
// entry that files (BOT_FILES, kBootFileEntries of them) names replaced by or added from
// that file. Returns the number of entries that hold a block; 0 for the E-Tarn generation.
uint16_t SelectBootBlocks(BootBlock* list, uint16_t entries, const BootFileEntry* files, uint16_t doubleRate,
                          uint16_t asicType, uint16_t bootBox, uint16_t chipType);

// Wakes the phone and uploads the blocks; manual 1: the user switches the phone on.
// ESC ends the program (302 during the wake-up, 301 while a prompt is awaited).
uint16_t TarnBoot(uint16_t port, BootBlock* list, uint16_t count, uint16_t manual);

void SendBootBlock(uint16_t port, const uint8_t* data, uint16_t length); // length, data, XOR
uint16_t WakeUpAutomatic(uint16_t port); // 1 prompt seen, 0 ESC
uint16_t WakeUpManual(uint16_t port);    // 1 prompt seen, 0 ESC
uint16_t EscapePressed();                // reads a waiting key; 1 when it was ESC
// Reads the file the entry names into memory of its own (ends the program on a missing,
// too long or unreadable file) and returns that memory, which the caller frees.
uint8_t* LoadBootFile(BootBlock* entry);

void TarnBootReset(); // tests: frees blocks read from files, clears the file flags
