// A catalogue text filled as the program fills it (printf), to hold against what it printed.
// For the suites that link the message catalogue (console).
#pragma once

#include "console/messages.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace testsupport {

// In the language set now. A text without arguments stands as it is.
template <typename... Args>
std::string MsgFilled(unsigned number, Args... args) {
    char text[2048];
    if constexpr (sizeof...(Args) == 0) {
        std::snprintf(text, sizeof text, "%s", MsgText(static_cast<uint16_t>(number)));
    } else {
        std::snprintf(text, sizeof text, MsgText(static_cast<uint16_t>(number)), args...);
    }
    return text;
}

// In that language (0 German, 1 English); the program's default language is set again after.
template <typename... Args>
std::string MsgFilledIn(int language, unsigned number, Args... args) {
    MsgSetLanguage(static_cast<uint16_t>(language));
    std::string text = MsgFilled(number, args...);
    MsgSetDefaultLanguage();
    return text;
}

} // namespace testsupport
