// Flash identification: which flash chips the phone carries and whether the software fits.
#pragma once

#include <cstdint>

struct IniSettings;
struct XbiHeader;

inline constexpr int kMaxFlashChips = 2;
struct FlashChip {
    uint16_t manufacturer;
    uint16_t device;
};

void SendFlashSimulation(uint16_t port, uint16_t x, uint16_t y); // not evaluated
uint16_t RequestFlashCode(uint16_t port, uint16_t weTyp);        // the send result
void CheckFlashCode(uint16_t port, const uint8_t* answer, uint16_t chipType);
// 1 with the list and its count; 0 when an answer was not the flash-id answer of its kind,
// or announced more chips than the list holds.
int RequestFlashIds(uint16_t port, FlashChip* list, uint16_t* count);
uint16_t RequestFlashSize(uint16_t port); // the send result
void CheckFlashSize(uint16_t port, const uint8_t* answer, uint32_t swSize);

// The steps in their order, each exchange with its handler: flash simulation (with
// SIMULATE_FLASH), flash code and its check, flash size and its check. answer is the run's buffer.
void IdentifyFlash(uint16_t port, uint8_t* answer, const IniSettings& settings, const XbiHeader& header);
