// The rules by which the phone's software is compared with an image's: which models may
// take each other's software, and whether an image's date lies before the phone's.
#pragma once

// 1 when software for imageModel may go into a phone of phoneModel: the same name, or a
// pair of the compatibility table (in that order). Names compare whole and case-sensitive.
int ModelsCompatible(const char* phoneModel, const char* imageModel);
// 1 when imageDate lies before phoneDate; both dd.mm.yy, years below 90 in this century.
// Equal dates are not older.
int ImageIsOlder(const char* imageDate, const char* phoneDate);
