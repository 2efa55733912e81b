// Whether software may go into a phone: the model compatibility table and the date order of
// two software dates. Used before the update in normal mode and by the update software.
#pragma once

// 1 when an image for imageModel may be programmed into a phone of phoneModel, else 0.
int ModelsCompatible(const char* phoneModel, const char* imageModel);
// Both dates dd.mm.yy; years below 90 are 20xx. 1 when the image date lies before the phone's.
int ImageIsOlder(const char* imageDate, const char* phoneDate);
