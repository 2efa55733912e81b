// What the command lines of the small programs beside tavo share (xbitool, tracedump, phonesim
// and the benchmarks): --help and --version, how the program ends after them, and a wrong
// command line said in one line. Each program keeps its own usage page.
#pragma once

#include <string>

namespace toolcli {

inline constexpr int kExitUsage = 2; // a wrong command line

// "PROGRAM VERSION" on standard output.
void PrintVersion(const char* program);

// --help or -h puts usage on standard output, --version the version line: true when arg was
// one of them, and the program then ends (Printed says with what).
bool StandardOption(const std::string& arg, const char* program, const char* usage);

// The exit status after the help or the version: 0, or 1 when standard output did not take
// them (a full disk, a closed pipe), which is said on standard error.
int Printed(const char* program);

// "PROGRAM: LINE" on standard error; the exit status of a wrong command line.
int WrongLine(const char* program, const std::string& line);

// One line on standard error, "PROGRAM: WHAT (PROGRAM --help)"; the exit status of a wrong
// command line.
int Wrong(const char* program, const std::string& what);

} // namespace toolcli
