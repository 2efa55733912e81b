// The run sequence: one update from start to end, a fixed order of small steps that all
// work on one run state. Every end of the run goes through ReportAndExit.
#pragma once

#include <cstdint>

#include "lesen/dateien.h"
#include "options/options.h"
#include "pcseri/tarnyc.h"
#include "sendrec/sendrec.h"
#include "tavoini/settings.h"
#include "xbi/xbiheader.h"

inline constexpr int kRunPathSize = 260;

// The data one run owns from its start to its end.
struct RunState {
    int argc = 0;
    char** argv = nullptr;

    IniSettings settings{};
    CmdLineOptions options{};
    char programPath[kRunPathSize] = {};
    char imagePath[kRunPathSize] = {};
    char traceFileName[kRunPathSize] = {};
    uint8_t answer[kAnswerBufferSize] = {}; // MI, count, data of the phone's control block
    XbiHeader header{};      // the image header, read in StepReadHeader
    uint16_t embedded = 0;   // the program file carries an appended image

    uint16_t updatePort = 0; // port index of COM
    uint16_t tracePort = 0;  // port index of TRACEPORT
    uint16_t serialTrace = 0;
    uint16_t fileTrace = 0;

    uint8_t bootDivisor = 0;
    uint8_t updateDivisor = 0;
    uint16_t fastCard = 0;
    uint16_t bootBoxFound = 0;
    BootBlock bootBlocks[kBootBlockEntries] = {}; // the Tarn/HiTarn boot-strap blocks
    uint16_t bootBlockCount = 0;

    int contactResult = 1;       // normal-mode contact; 1 until it has been made
    uint32_t dataRecordCount = 0; // 0 when no data check was made
    UpdateSoftwareDescriptor updateSoftware{}; // zero until the selection; zero: none fits
    int64_t startTime = 0;        // seconds, for the run time
    uint16_t hostClass = 0;
};

[[noreturn]] void RunSequence(int argc, char** argv);

// The steps, in the order RunSequence calls them.
void StepStart(RunState& run);
void StepBanner(RunState& run);
void StepProgramPath(RunState& run);
void StepReadSettings(RunState& run);
void StepLanguage(RunState& run);
void StepPortCombination(RunState& run);
void StepPortIndexes(RunState& run);
void StepSerialTrace(RunState& run);
void StepFileTrace(RunState& run);
void StepHandlers(RunState& run);
void StepFindKennung(RunState& run);
void StepDecideMode(RunState& run);
void StepParseOptions(RunState& run);
void StepImagePath(RunState& run);
void StepReadHeader(RunState& run);
void StepCompressionCheck(RunState& run);
void StepInfoPage(RunState& run);
void StepAnnounceTrace(RunState& run);
void StepClassifyHost(RunState& run);
void StepPortPresent(RunState& run);
void StepBaudRates(RunState& run);
void StepToolVersion(RunState& run);
void StepContactPhone(RunState& run);
void StepShowUpdate(RunState& run);
void StepResetBuffers(RunState& run);
void StepDataCheck(RunState& run);
void StepOldImageWarning(RunState& run);
void StepAsicAndWriteEnable(RunState& run);
void StepSelectUpdateSoftware(RunState& run);
void StepImportantConditions(RunState& run);
void StepOpenUpdatePort(RunState& run);
void StepBootBox(RunState& run);
void StepPrepareBoot(RunState& run);
void StepBoot(RunState& run);
void StepAnnounceRate(RunState& run);
void StepUpdate(RunState& run);
void StepRunTime(RunState& run);
void StepRelease(RunState& run);
[[noreturn]] void StepEnd(RunState& run);

