// The process entry: boot the virtual PC, then run one update.
#include "options/options.h"
#include "run/tavo_c.h"
#include "vpc/vpc.h"

int main(int argc, char** argv) {
    // Asked for its version or usage, the program answers before it looks for anything.
    if (const int status = AnswerProgramQuestions(argc, argv); status >= 0) return status;
    vpc::Boot(argc, argv);
    // DOS hands a program its own full path as the first argument, not what was typed.
    static char* programPath = const_cast<char*>(vpc::ProgramPath());
    if (argc > 0) argv[0] = programPath;
    RunSequence(argc, argv);
}
