// The command line: the mode flag, the options record, the help exits and the image name.
#include "options/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "console/message_ids.h"
#include "console/messages.h"
#include "console/serialtrace.h"
#include "pcscreen/screen_c.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "vpc/vpc.h"

namespace {

// The reports name the command line with the host checks as one module, "tools", though
// the two live in files of their own here.
constexpr const char* kModule = "pcboot\\tools";
constexpr int kPathPart = 260;
constexpr unsigned kMaxEmvWait = 5000;

struct OptionsState {
    uint16_t fileMode = 0;
    uint16_t verify = 0;
    char programName[kPathPart] = {};
    const char* overlongName = nullptr; // the image name did not fit the options record
};
OptionsState g;

// The help and usage pages end the run directly, not through the fatal report.
[[noreturn]] void EndWithUsage() {
    if (SerialTraceOpen()) TraceCloseSerial();
    vpc::Exit(kExitHelp);
}

[[noreturn]] void ShortHelp() {
    PrintHelp(0, g.fileMode, 0, g.programName);
    EndWithUsage();
}

[[noreturn]] void LongHelp(int withSyntax) {
    PrintHelp(1, g.fileMode, withSyntax, g.programName);
    EndWithUsage();
}

// -z takes the wait time of the EMV test; returns the index of the last argument used.
int EmvWaitOption(int argc, char** argv, int i) {
    if (std::strlen(argv[i]) != 2 || argc != 4 || i + 1 >= argc) {
        vpc::Printf("\nUngueltiger Aufruf mit Parameter z!");
        vpc::Printf("\nBereich fuer die Wartezeit: 0-5000 ms");
        vpc::Printf("\nAufruf z.B. tavo -z 200 prj1.xbi");
        vpc::Printf("\nBitte die Leerzeichen beachten.\n");
        EndWithUsage();
    }
    const char* text = argv[i + 1];
    const long value = std::strtol(text, nullptr, 10); // no number gives 0
    // Every value above the range is refused, whatever digit it starts with.
    if (value >= 0 && static_cast<unsigned long>(value) <= kMaxEmvWait) {
        SetEmvWaitTime(static_cast<uint16_t>(value));
        vpc::Printf("\nWartezeit in ms: %d\n", static_cast<int>(value));
    } else {
        vpc::Printf("\nWartezeit %s ungueltig, nehme Standardzeit %d!\n", text, 0);
        SetEmvWaitTime(0);
    }
    return i + 1;
}

// A word of a known letter that is none of its options is ignored; a technician who typed
// /nochek should still hear that nothing was switched off.
void ReportUnknownWord(const char* arg, const char* known) {
    vpc::ErrPrintf("tavo: %s is not an option and is ignored (options of this letter: %s)\n", arg, known);
}

constexpr const char kUsage[] =
    "usage: tavo IMAGE[.XBI] [/nocheck] [/nopatch] [/verify]\n"
    "                                                update the phone on the COM port of TAVO.INI;\n"
    "                                                /verify reads the image back from its flash\n"
    "       tavo /i [IMAGE]                          information about the program and the image\n"
    "       tavo /h | /syntax                        help; help and the TAVO.INI syntax\n"
    "       tavo --list-ports                        the serial devices of this PC\n"
    "       tavo --help | --version\n"
    "An argument that begins with / and holds a further / is a path (tavo /media/usb/S25.XBI);\n"
    "after -- every argument is an image name. COM1 to COM4 are the devices TAVO_COM1 to\n"
    "TAVO_COM4 name (TAVO_COM1=/dev/ttyUSB0). See tavo(1).\n";

} // namespace

bool IsOptionArgument(const char* arg, bool optionsEnded) {
    if (optionsEnded) return false;
    if (arg[0] == '-') return true;
    return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

int AnswerProgramQuestions(int argc, char** argv) {
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) break;
        if (std::strcmp(arg, "--help") == 0) {
            vpc::ConsoleWrite(1, kUsage, sizeof kUsage - 1);
            return 0;
        }
        if (std::strcmp(arg, "--list-ports") == 0) return vpc::PrintSerialPorts() > 0 ? 0 : 1;
        if (std::strcmp(arg, "--version") == 0 || std::strcmp(arg, "-V") == 0) {
            constexpr const char kVersion[] = "tavo " TAVO_VERSION "\n";
            vpc::ConsoleWrite(1, kVersion, sizeof kVersion - 1);
            return 0;
        }
    }
    return -1;
}

uint16_t SetFileMode(uint16_t fileMode) {
    g.fileMode = fileMode;
    return g.fileMode;
}

uint16_t GetFileMode() { return g.fileMode; }

uint16_t SetVerify(uint16_t verify) {
    g.verify = verify;
    return g.verify;
}

uint16_t GetVerify() { return g.verify; }

const char* ProgramBaseName() { return g.programName; }

void ExitWithShortHelp() { ShortHelp(); }

int ParseOptions(CmdLineOptions* o, int argc, char** argv) {
    char drive[kPathPart] = {}, dir[kPathPart] = {}, ext[kPathPart] = {};
    g.programName[0] = '\0';
    if (argc > 0 && argv[0] != nullptr) vpc::SplitPath(argv[0], drive, dir, g.programName, ext);

    o->ShowInfo = 0;
    o->CheckPhone = 1;
    o->ImageNameGiven = 0;
    o->NoPatch = 0;
    g.verify = 0;

    const int arguments = argc - 1;
    if ((!g.fileMode && arguments > 1) || (g.fileMode && arguments < 1)) ShortHelp();

    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (IsOptionArgument(arg, optionsEnded)) {
            switch (arg[1]) {
            case '?':
            case 'H':
            case 'h':
                LongHelp(0);
            case 'I':
            case 'i':
                o->ShowInfo = 1;
                break;
            case 'N':
            case 'n':
                if (strcasecmp(arg + 1, "NOCHECK") == 0) {
                    if (g.fileMode) o->CheckPhone = 0;
                } else if (strcasecmp(arg + 1, "NOPATCH") == 0) {
                    if (g.fileMode) o->NoPatch = 1;
                } else {
                    ReportUnknownWord(arg, "/nocheck, /nopatch");
                }
                break;
            case 'S':
            case 's':
                if (strcasecmp(arg + 1, "SYNTAX") == 0) LongHelp(1);
                ReportUnknownWord(arg, "/syntax");
                break;
            case 'V':
            case 'v':
                // The read-back is an addition: any other word of this letter is what it always was.
                if (strcasecmp(arg + 1, "VERIFY") != 0) ShortHelp();
                g.verify = 1;
                break;
            case 'Z':
            case 'z':
                if (g.fileMode && EmvModeActive()) i = EmvWaitOption(argc, argv, i);
                break;
            default:
                ShortHelp();
            }
            continue;
        }
        if (g.fileMode && !o->ImageNameGiven) {
            std::snprintf(o->ImageName, sizeof o->ImageName, "%s", arg);
            o->ImageNameGiven = 1;
            g.overlongName = std::strlen(arg) > static_cast<size_t>(kImageNameSize) ? arg : nullptr;
        } else {
            MsgPrint(199, arg);
        }
    }
    return argc;
}

void ResolveImageName(char* name) {
    // Cut to the record's size the name could be that of another file: not found, as named.
    if (g.overlongName && std::strncmp(name, g.overlongName, kImageNameSize) == 0)
        ReportAndExit(kModule, __LINE__, kReportUser, kExitImageNotFound, MsgText(kMsgImageNotFound), g.overlongName);
    char drive[kPathPart] = {}, dir[kPathPart] = {}, base[kPathPart] = {}, ext[kPathPart] = {};
    vpc::SplitPath(name, drive, dir, base, ext);

    char tried[kImageNameSize + 8];
    std::snprintf(tried, sizeof tried, "%s%s", name, ext[0] == '\0' ? ".XBI" : "");
    // A name that no longer fits the options record cannot be handed on: not found.
    const size_t length = std::strlen(tried);
    vpc::File* f = length <= static_cast<size_t>(kImageNameSize) ? vpc::FOpen(tried, "rb") : nullptr;
    if (f == nullptr)
        ReportAndExit(kModule, __LINE__, kReportUser, kExitImageNotFound, MsgText(kMsgImageNotFound), tried);
    vpc::FClose(f);
    std::memcpy(name, tried, length + 1);
}

void OptionsReset() { g = OptionsState{}; }

const StateResetEntry kStateReset(&OptionsReset);
