// What the command lines of the small programs beside tavo share (xbitool, tracedump and the
// benchmarks): the version line, and a wrong command line said in one line that points to
// --help. Each program keeps its own usage page.
#pragma once

#include <cstdio>
#include <string>

namespace toolcli {

inline constexpr int kExitUsage = 2; // a wrong command line

// "PROGRAM VERSION" on standard output.
inline void PrintVersion(const char* program) { std::printf("%s %s\n", program, TAVO_VERSION); }

// One line on standard error, "PROGRAM: WHAT (PROGRAM --help)"; the exit status of a wrong
// command line.
inline int Wrong(const char* program, const std::string& what) {
    std::fprintf(stderr, "%s: %s (%s --help)\n", program, what.c_str(), program);
    return kExitUsage;
}

} // namespace toolcli
