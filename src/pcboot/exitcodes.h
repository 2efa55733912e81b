// Every code the program can end with, and the process status each becomes. A process status
// holds 8 bits: a code above 255 would reach the shell as its low byte, where 1024 reads as 0
// (success) and 306 as 50 (another cause). Codes up to 255 are their own status; each code
// above gets a free status of its own, the phone's error reports one status for the band.
#pragma once

#include <span>

struct ExitCause {
    int first; // the codes first..last
    int last;
    int status;          // kOwnStatus: each code is its own status
    const char* meaning; // as the README's table says it
};

inline constexpr int kOwnStatus = -1;
// A code no entry lists: a fault of the program, still never read as success.
inline constexpr int kUnlistedStatus = 255;
// The phone's error reports, 1000 + the phone's code: one status, the code said on stderr.
inline constexpr int kPhoneReportFirst = 1001;
inline constexpr int kPhoneReportLast = 1255;

std::span<const ExitCause> ExitCauses();
const ExitCause* FindExitCause(int code);

// The process status of an exit code: non-zero for every failure, one cause per status.
int ExitStatus(int code);
