// The built-in update programs as the information page names them.
#pragma once

#include <cstddef>
#include <cstdint>

struct UpdateSoftwareVersion {
    char entry;           // 'A' .. 'E'
    int major, minor;
    const char* date;     // dd.mm.yy
    const char* time;     // hh:mm:ss
    uint32_t length;      // bytes of data records
    uint32_t records;
};

// Entries A to E of the built-in update-software table.
inline constexpr UpdateSoftwareVersion kUpdateSoftwareVersions[5] = {
    {'A', 1, 33, "16.06.99", "18:16:50", 13167, 191},
    {'B', 1, 33, "16.06.99", "18:16:56", 13167, 191},
    {'C', 1, 9, "08.06.00", "12:43:56", 30289, 439},
    {'D', 1, 11, "03.08.00", "16:46:25", 31722, 460},
    {'E', 1, 35, "14.03.00", "14:58:38", 17202, 250},
};

// Writes the next catalogue line (A, B, E, C, D) into text: 1 for the first four lines,
// 0 for the last, after which the next call starts again with the first.
int UpdateSoftwareCatalogueLine(char* text, size_t size);

void CatalogueReset(); // tests
