/*
 * Decides by text comparison whether a phone may take an image: equal model names or a listed pair
 * allow it, and a separate date test tells whether the image predates the phone's software.
 */
#include "xbi/swrules.h"

#include <cstring>

namespace {

struct ModelPair {
    const char* phone;
    const char* image;
};

// Each pair: software for the second model may go into a phone of the first.
constexpr ModelPair kCompatible[] = {
    {"MDL01", "MDL02"}, {"MDL03", "MDL04"}, {"MDL05", "MDL06"}, {"MDL06", "MDL05"}, {"MDL07", "MDL08"},
    {"MDL08", "MDL07"}, {"MDL10", "MDL11"}, {"MDL11", "MDL10"}, {"MDL12", "MDL09"}, {"MDL09", "MDL12"},
    {"MDL13", "MDL23"}, {"MDL23", "MDL13"}, {"MDL13", "MDL24"}, {"MDL23", "MDL24"}, {"MDL14", "MDL15"},
    {"MDL15", "MDL14"}, {"MDL16", "MDL17"}, {"MDL18", "MDL19"}, {"MDL18", "MDL20"}, {"MDL19", "MDL20"},
    {"MDL21", "MDL22"},
};

// Reads characters 6 and 7 only, so the text must be at least eight long: 04 gives 2004, 97 gives
// 1997.
int Year(const char* date) {
    const int yy = (date[6] - '0') * 10 + (date[7] - '0');
    return yy < 90 ? 2000 + yy : 1900 + yy;
}

} // namespace

int ModelsCompatible(const char* phoneModel, const char* imageModel) {
    if (std::strcmp(phoneModel, imageModel) == 0) return 1;
    // Pairs count one way: an MDL01 phone takes MDL02 software, not the reverse. Mutual pairs are
    // listed twice.
    for (const ModelPair& p : kCompatible)
        if (std::strcmp(p.phone, phoneModel) == 0 && std::strcmp(p.image, imageModel) == 0) return 1;
    return 0;
}

int ImageIsOlder(const char* imageDate, const char* phoneDate) {
    const int imageYear = Year(imageDate), phoneYear = Year(phoneDate);
    if (imageYear != phoneYear) return imageYear < phoneYear;
    // Two-digit fields with leading zeros sort as text like numbers. Equal dates end in 0.
    const int month = std::strncmp(imageDate + 3, phoneDate + 3, 2);
    if (month != 0) return month < 0;
    return std::strncmp(imageDate, phoneDate, 2) < 0;
}
