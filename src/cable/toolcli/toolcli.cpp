#include "toolcli/toolcli.h"

#include <cstdio>

#include "hostfile/hostfile.h"

namespace toolcli {

void PrintVersion(const char* program) { std::printf("%s %s\n", program, TAVO_VERSION); }

bool StandardOption(const std::string& arg, const char* program, const char* usage) {
    if (arg == "--help" || arg == "-h") {
        std::fputs(usage, stdout);
        return true;
    }
    if (arg == "--version") {
        PrintVersion(program);
        return true;
    }
    return false;
}

int Printed(const char* program) { return hostfile::StdoutWritten(program) ? 0 : 1; }

int WrongLine(const char* program, const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", program, line.c_str());
    return kExitUsage;
}

int Wrong(const char* program, const std::string& what) {
    return WrongLine(program, what + " (" + program + " --help)");
}

} // namespace toolcli
