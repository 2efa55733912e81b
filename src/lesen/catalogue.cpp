// The catalogue lines of the built-in update programs, for the information page.
#include "lesen/catalogue.h"

#include <cstdio>

namespace {

struct CatalogueLine {
    const char* format;
    int entry; // index into kUpdateSoftwareVersions
};

// The page lists the Tarn programs first, then V4, then the E-Tarn generations.
constexpr CatalogueLine kLines[] = {
    {"%d.%02d : %s V1...3 Orlen", 0},
    {"%d.%02d : %s V1...3 Vessa", 1},
    {"%d.%02d : %s V4 Vessa", 4},
    {"%d.%02d : %s E-Tarn Vessa", 2},
    {"%d.%02d : %s E-Tarn-Plus Vessa", 3},
};
constexpr int kLineCount = sizeof kLines / sizeof kLines[0];

int g_next = 0;

} // namespace

int UpdateSoftwareCatalogueLine(char* text, size_t size) {
    const CatalogueLine& line = kLines[g_next];
    const UpdateSoftwareVersion& v = kUpdateSoftwareVersions[line.entry];
    if (text != nullptr && size > 0) std::snprintf(text, size, line.format, v.major, v.minor, v.date);
    if (++g_next < kLineCount) return 1;
    g_next = 0;
    return 0;
}

void CatalogueReset() { g_next = 0; }
