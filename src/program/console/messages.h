// The bilingual message catalogue: 207 code page 437 texts, used as printf formats.
#pragma once

#include <cstdint>

inline constexpr uint16_t kMessageCount = 207;

const char* MsgText(uint16_t number);
void MsgSetDefaultLanguage();
uint16_t MsgSetLanguage(uint16_t code); // 0 German, 1 English, other German

// The raw tables: 207 little-endian offsets from the start of the block, then the texts.
const uint8_t* MsgTableEnglish();
const uint8_t* MsgTableGerman();

// Prints message `number` of the current language with its arguments on standard output.
// The catalogue's %ld and %lu take long and unsigned long arguments.
// unsigned, not uint16_t: the parameter before the ... must be of a promoted type for va_start.
void MsgPrint(unsigned number, ...);
// The text the last MsgPrint printed that held more than white space (the cause a failure
// named before its end, for the update record); empty before the first.
const char* MsgLastPrinted();
