// The one way to end the process, and the console-colour convention. The termination sits
// low, below the modules it cleans up after: they come back to it through end-of-run hooks.
#pragma once

#include <cstdint>

inline constexpr int kReportInfo = 0;     // normal end
inline constexpr int kReportUser = 1;     // user-facing error: its message is shown
inline constexpr int kReportInternal = 2; // internal error: module, line and exit code

inline constexpr const char* kColourRed = "\033[31;1m";
inline constexpr const char* kColourYellow = "\033[33;1m";
inline constexpr const char* kColourBlue = "\033[34;1m";
inline constexpr const char* kColourCyan = "\033[36;1m";
inline constexpr const char* kColourDarkRed = "\033[31m";
inline constexpr const char* kColourBold = "\033[1m";
inline constexpr const char* kColourReset = "\033[0m";

void AnsiDetect();
int AnsiPresent();
void PrintColour(const char* escape);

// The clean-up of the modules above this one (the update port, the image buffers): the run
// sequence registers each once, and the termination calls them in that order before it
// closes the trace and the files.
using EndOfRunHook = void (*)();
void AddEndOfRunHook(EndOfRunHook hook);

void SetExtendedErrorOutput(uint16_t extErrorInfo);
uint16_t GetExtendedErrorOutput();

// message: a catalogue text (or a fixed text of the program) used as the format of its
// arguments, or nullptr. Never outside text: a file name goes in as an argument.
[[noreturn]] void ReportAndExit(const char* module, int line, int kind, int exitCode, const char* message, ...);

// While the end-of-run hooks run: the code the run ends with and the text of its message as
// shown (empty when there is none).
int ReportExitCode();
const char* ReportMessageText();

void ReportReset(); // tests
