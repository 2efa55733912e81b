// The command line: options record, mode flag, help exits and the image name.
#pragma once

#include <cstdint>

#include "progstate/progstate.h" // the module registers its reset

inline constexpr int kImageNameSize = 255;

struct CmdLineOptions {
    char ImageName[kImageNameSize + 1]; // NUL-terminated; extended by ResolveImageName
    uint16_t ShowInfo;       // /i
    uint16_t CheckPhone;     // NOCHECK clears it (file mode only)
    uint16_t ImageNameGiven; // the name came from the command line
    uint16_t NoPatch;        // NOPATCH sets it (file mode only)
};

// 1 in file mode (image named on the command line), 0 in packaged mode.
uint16_t SetFileMode(uint16_t fileMode);
uint16_t GetFileMode();

// /verify: the image is read back out of the phone's flash after the switch-on test.
uint16_t SetVerify(uint16_t verify);
uint16_t GetVerify();

// --help, --version and -V, answered before the machine starts and before TAVO.INI is looked
// for, as the other programs answer them: the exit status (0), or -1 when the command line
// asks neither. Arguments after "--" are not looked at.
int AnswerProgramQuestions(int argc, char** argv);

// Whether an argument is an option: it begins with "-", or with "/" and holds no further "/"
// (an absolute path does; no option does). optionsEnded: a "--" came before it.
bool IsOptionArgument(const char* arg, bool optionsEnded);

// Evaluates argv[1..argc-1]; may end the program (helps and usage exit with code 1).
// Returns argc.
int ParseOptions(CmdLineOptions* options, int argc, char** argv);

// Appends ".XBI" when the name has no extension; ends the program (114, exit 220)
// when the file cannot be opened for reading. name holds kImageNameSize + 1 bytes.
void ResolveImageName(char* name);

// The short help of the mode, then the end of the run with code 1 (as a usage error).
[[noreturn]] void ExitWithShortHelp();

// The program name without directory and extension, as the help pages print it.
const char* ProgramBaseName();

void OptionsReset(); // tests
