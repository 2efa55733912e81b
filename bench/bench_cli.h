// What every benchmark's command line shares: --help, --version, a wrong option in one line,
// and the programs it starts looked for beside it.
#pragma once

#include "toolcli.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace bench {

// --help or --version: printed, and true (the program then ends with 0).
inline bool StandardOption(const std::string& arg, const char* name, const char* usage) {
    if (arg == "--help" || arg == "-h") {
        std::fputs(usage, stdout);
        return true;
    }
    if (arg == "--version") {
        toolcli::PrintVersion(name);
        return true;
    }
    return false;
}

// One line on standard error naming the wrong option; the exit status of a wrong command line.
inline int WrongOption(const char* name, const std::string& arg, bool valueMissing = false) {
    return toolcli::Wrong(name, (valueMissing ? "a value must follow " : "unknown option ") + arg);
}

// The directory of this program, with its trailing slash.
inline std::string ProgramDir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    const std::string path = self;
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace bench
