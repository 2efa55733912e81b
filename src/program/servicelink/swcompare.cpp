#include "servicelink/swcompare.h"

#include <cstring>

namespace {

struct ModelPair {
    const char* phone;
    const char* image;
};

constexpr ModelPair kCompatible[21] = {
    {"MDL01", "MDL02"}, {"MDL03", "MDL04"}, {"MDL05", "MDL06"}, {"MDL06", "MDL05"}, {"MDL07", "MDL08"},
    {"MDL08", "MDL07"}, {"MDL10", "MDL11"}, {"MDL11", "MDL10"}, {"MDL12", "MDL09"}, {"MDL09", "MDL12"},
    {"MDL13", "MDL23"}, {"MDL23", "MDL13"}, {"MDL13", "MDL24"}, {"MDL23", "MDL24"}, {"MDL14", "MDL15"},
    {"MDL15", "MDL14"}, {"MDL16", "MDL17"}, {"MDL18", "MDL19"}, {"MDL18", "MDL20"}, {"MDL19", "MDL20"},
    {"MDL21", "MDL22"},
};

int Digit(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

int FullYear(const char* date) {
    const int year = Digit(date[6]) * 10 + Digit(date[7]);
    return year < 90 ? 2000 + year : 1900 + year;
}

// Two characters as text; a date shorter than its form compares as ending there.
int CompareField(const char* a, const char* b) { return std::strncmp(a, b, 2); }

} // namespace

int ModelsCompatible(const char* phoneModel, const char* imageModel) {
    if (std::strcmp(phoneModel, imageModel) == 0) return 1;
    for (const ModelPair& p : kCompatible)
        if (std::strcmp(p.phone, phoneModel) == 0 && std::strcmp(p.image, imageModel) == 0) return 1;
    return 0;
}

int ImageIsOlder(const char* imageDate, const char* phoneDate) {
    char image[9] = {}, phone[9] = {};
    std::strncpy(image, imageDate, 8);
    std::strncpy(phone, phoneDate, 8);
    const int imageYear = FullYear(image), phoneYear = FullYear(phone);
    if (imageYear != phoneYear) return imageYear < phoneYear ? 1 : 0;
    const int month = CompareField(image + 3, phone + 3);
    if (month != 0) return month < 0 ? 1 : 0;
    return CompareField(image, phone) < 0 ? 1 : 0;
}
