// The catalogue lines of the built-in update programs, from the same table the programs are
// made from.
#include "lesen/catalogue.h"

#include <cstdio>

#include "images/update_software.h"
#include "progstate/progstate.h"

namespace {

struct CatalogueLine {
    const char* format;
    int program; // index into kUpdatePrograms
};

// The page lists the Tarn programs first, then V4, then the E-Tarn generations.
constexpr CatalogueLine kLines[] = {
    {"%d.%02d : %s V1...3 Orlen", kUpdateProgramA},
    {"%d.%02d : %s V1...3 Vessa", kUpdateProgramB},
    {"%d.%02d : %s V4 Vessa", kUpdateProgramE},
    {"%d.%02d : %s E-Tarn Vessa", kUpdateProgramC},
    {"%d.%02d : %s E-Tarn-Plus Vessa", kUpdateProgramD},
};
constexpr int kLineCount = sizeof kLines / sizeof kLines[0];

int g_next = 0;

} // namespace

int UpdateSoftwareCatalogueLine(char* text, size_t size) {
    const CatalogueLine& line = kLines[g_next];
    const UpdateProgram& p = kUpdatePrograms[line.program];
    if (text != nullptr && size > 0) std::snprintf(text, size, line.format, p.major, p.minor, p.date);
    if (++g_next < kLineCount) return 1;
    g_next = 0;
    return 0;
}

void CatalogueReset() { g_next = 0; }
const StateResetEntry kStateReset(&CatalogueReset);
