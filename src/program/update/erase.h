// Erasing the flash before the new software is programmed: by tested areas, or the whole code
// part at once.
#pragma once

#include <cstdint>

#include "progstate/progstate.h" // the module registers its reset

struct LocaterEntry;

inline constexpr int kBlockTableEntries = 100; // first and last block of at most 50 areas

using EraseMethod = int (*)(uint16_t port, const LocaterEntry* areas);

void AdaptHostTimings(uint16_t port, uint16_t hostClass);
EraseMethod SelectEraseMethod(const LocaterEntry* areas);
int TestAreasThenErase(uint16_t port, const LocaterEntry* areas); // the number of table entries
uint16_t SendTestArea(uint16_t port, const LocaterEntry* area);   // the send result
uint16_t EraseFlashArea(uint16_t port, uint16_t firstBlock, uint16_t lastBlock); // the send result
int EraseCodePart(uint16_t port, const LocaterEntry* areas); // the list is not used; returns 0
uint16_t SendEraseRequest(uint16_t port);                    // the send result
void CheckEraseInfo(uint16_t port, const uint8_t* answer);

// The erase step of the update: the method the area list asks for, between the EMV progress
// markers 0x20 and 0x21.
void EraseFlash(uint16_t port, const LocaterEntry* areas);

// The block-range table of the last area test.
const uint16_t* BlockRangeTable(int* entries);

void EraseReset(); // tests
