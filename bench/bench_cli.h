// What every benchmark's command line shares: --help, --version, a wrong option in one line.
// The programs a benchmark starts are looked for beside it (testsupport::BinDir) and started
// the way the tests start them (tests/support: process.h, phonesim_process.h).
#pragma once

#include "toolcli/toolcli.h"

#include <string>

namespace bench {

// --help or --version: printed, and true (the program then ends with 0).
using toolcli::StandardOption;

// One line on standard error naming the wrong option; the exit status of a wrong command line.
inline int WrongOption(const char* name, const std::string& arg, bool valueMissing = false) {
    return toolcli::Wrong(name, (valueMissing ? "a value must follow " : "unknown option ") + arg);
}

} // namespace bench
