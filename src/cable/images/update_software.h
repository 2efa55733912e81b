// The five update programs the PC carries for the phone's RAM, one per chip generation and
// ASIC. They are data records as an update-software file holds them; the first record's data
// begin with the program's tag and a NUL, the rest is filler derived from the tag.
#pragma once

#include <cstdint>

struct UpdateProgram {
    char entry;          // 'A' .. 'E'
    const char* tag;     // what the phone side recognises the program by
    int major, minor;    // version
    const char* date;    // build date dd.mm.yy
    const char* time;    // build time hh:mm:ss
    uint32_t length;     // bytes of data records
    uint32_t records;    // number of data records
};

inline constexpr int kUpdateProgramCount = 5;
inline constexpr int kUpdateProgramA = 0, kUpdateProgramB = 1, kUpdateProgramC = 2, kUpdateProgramD = 3,
                     kUpdateProgramE = 4;

// A: Tarn/Orlen, B: Tarn/Vessa, C: E-Tarn/Vessa, D: E-Tarn-Plus/Vessa, E: V4/Vessa.
inline constexpr UpdateProgram kUpdatePrograms[kUpdateProgramCount] = {
    {'A', "TSW A 1.33", 1, 33, "16.06.99", "18:16:50", 13167, 191},
    {'B', "TSW B 1.33", 1, 33, "16.06.99", "18:16:56", 13167, 191},
    {'C', "TSW C 1.09", 1, 9, "08.06.00", "12:43:56", 30289, 439},
    {'D', "TSW D 1.11", 1, 11, "03.08.00", "16:46:25", 31722, 460},
    {'E', "TSW E 1.35", 1, 35, "14.03.00", "14:58:38", 17202, 250},
};

// RAM address at which the update programs are loaded.
inline constexpr uint32_t kUpdateProgramLoadAddress = 0x000400;

// The program's image as it lies in memory: its records, then its build date and time as
// texts (the date at the first even offset after the records, the time 10 bytes after the
// date, each ended by a NUL). Made on first use; lives until the process ends.
const uint8_t* UpdateProgramImage(int index);
// Offsets of the two texts behind the records.
uint32_t UpdateProgramDateOffset(int index);
uint32_t UpdateProgramTimeOffset(int index);
