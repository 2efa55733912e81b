// The fixed pages and lines of the console: banner, helps, information page, flash chip
// line, statistics page and the progress line of the image test.
#pragma once

#include <cstdint>

struct XbiHeader;

// fileMode: 1 when the image was named on the command line, 0 for a packaged program.

void PrintBanner(int major, int minor, const char* colour, const char* suffix);
// longHelp 0/1; withSyntax adds the TAVO.INI syntax page in file mode.
void PrintHelp(int longHelp, uint16_t fileMode, int withSyntax, const char* programName);
// Prints the versions, the image's too when header is given, and ends the run with code 0.
[[noreturn]] void PrintInfoPage(const XbiHeader* header);
void PrintSwInfoText(const XbiHeader* header);
// One flash chip before it is erased; index counts from 0.
void ShowFlashChip(uint8_t mfrLow, uint8_t mfrHigh, uint8_t devLow, uint8_t devHigh, uint16_t count,
                   uint16_t index, uint16_t fileMode);

// The statistics record the phone hands back at the end of the update.
inline constexpr int kStatisticsSize = 50;
void PrintStatistics(const uint8_t* record, uint16_t fileMode); // kStatisticsSize bytes
void ShowTestProgress(uint32_t total, uint32_t done);

// The known flash chips, by flash code (device low byte * 256 + manufacturer low byte).
struct FlashChipRow {
    uint16_t code;
    const char* name;
    uint8_t midDid;        // 1: shown by MID/DID, 2: so only when more than one chip is shown
    uint8_t eepromWarning; // top-boot part that cannot hold the EEPROM simulation
};
const FlashChipRow* FindFlashChip(uint16_t code); // nullptr when unknown
