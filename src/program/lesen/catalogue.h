// The catalogue lines of the built-in update programs, for the information page.
#pragma once

#include <cstddef>

// Writes the next catalogue line (A, B, E, C, D) into text: 1 for the first four lines,
// 0 for the last, after which the next call starts again with the first.
inline constexpr size_t kCatalogueLineSize = 40; // room for the longest line and its end
int UpdateSoftwareCatalogueLine(char* text, size_t size = kCatalogueLineSize);

void CatalogueReset(); // tests
