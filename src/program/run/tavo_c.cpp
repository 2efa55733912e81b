// The run sequence: one software update, start to end, as a fixed order of steps.
// No step is repeated and no failure comes back here: every one ends in ReportAndExit.
#include "run/tavo_c.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "chips/chips.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/serialtrace.h"
#include "console/trace.h"
#include "lesen/dateien.h"
#include "linksetup/baudrates.h"
#include "memman/memory.h"
#include "bootetarn/bootetarn.h"
#include "update/bootfunc.h"
#include "report/exitcodes.h"
#include "update/transfer.h"
#include "update/update.h"
#include "report/report.h"
#include "tools/tools.h"
#include "run/updlog.h"
#include "pcscreen/screen_c.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "servicelink/phonecheck.h"
#include "servicelink/servicelink.h"
#include "vpc/vpc.h"
#include "xbi/xbifile.h"
#include "xbi/xbiheader.h"
#include "console/progress.h"

namespace {

constexpr const char* kModule = "pcboot\\tavo_c";

void CopyPath(char* to, const char* from) {
    std::snprintf(to, kRunPathSize, "%s", from ? from : "");
}

// Ctrl-C while a service-link port is open: the library has closed its ports.
void EndOnLinkBreak(int exitCode) {
    ReportAndExit(kModule, __LINE__, kReportUser, exitCode, MsgText(kMsgTerminatedByUser));
}

} // namespace

void StepStart(RunState& run) {
    // The termination cleans up after the modules of the run: the update port first.
    AddEndOfRunHook(CloseUpdatePortAtEnd);
    AddEndOfRunHook(ReleaseImageBuffers);
    run.startTime = vpc::TimeSeconds();
    TimerCalibrate();
    AnsiDetect();
    MsgSetDefaultLanguage();
}

void StepBanner(RunState&) {
    PrintBanner(1, 91, kColourYellow, "");
}

void StepProgramPath(RunState& run) {
    CopyPath(run.programPath, run.argc > 0 && run.argv ? run.argv[0] : "");
}

void StepReadSettings(RunState& run) {
    IniSetDefaults(&run.settings);
    IniReadSettings(&run.settings, run.programPath);
}

void StepLanguage(RunState& run) {
    MsgSetLanguage(run.settings.Language);
}

void StepPortCombination(RunState& run) {
    const IniSettings& s = run.settings;
    if (ComCombinationInvalid(s.Com, s.TracePort, s.TraceModus))
        ReportAndExit(kModule, __LINE__, kReportUser, kExitPortCombination, MsgText(1), static_cast<int>(s.Com),
                      static_cast<int>(s.TracePort));
}

void StepPortIndexes(RunState& run) {
    run.updatePort = ComPortIndex(run.settings.Com);
    run.tracePort = ComPortIndex(run.settings.TracePort);
    SetTerminationPort(run.updatePort);
    SetTracePort(run.tracePort);
}

void StepSerialTrace(RunState& run) {
    const IniSettings& s = run.settings;
    run.serialTrace = TraceOpenSerial(run.tracePort, s.TraceModus, s.TraceRate, s.EmvTest);
    if (run.serialTrace) TraceSetFilter(s.TraceGroup, s.TraceLevel);
}

void StepFileTrace(RunState& run) {
    const IniSettings& s = run.settings;
    run.fileTrace = TraceOpenFile(run.traceFileName, run.programPath, s.TraceModus);
    if (!run.fileTrace) return;
    TraceSetFilter(s.TraceGroup, s.TraceLevel);
    const vpc::DateTime t = vpc::LocalDateTime();
    char when[40];
    std::snprintf(when, sizeof when, "%02d.%02d.%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour,
                  t.minute, t.second);
    TRACE(TP_RUN_START, when);
    TRACE(TP_PROGRAM_PATH, run.programPath);
}

void StepHandlers(RunState& run) {
    SetTraceHook(TraceWrite);
    if (vpc::Signal(SIGINT, CtrlCHandler) == SIG_ERR)
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitNoBreakHandler, MsgText(120));
    EnableBreakChecking();
    LinkSetExitHandler(EndOnLinkBreak);
    AddEndOfRunHook(LinkCloseAll); // a run that ends while it talks to the phone in normal mode
    EmvRecord(run.tracePort, kEmvStart, 0, 0);
    SetExtendedErrorOutput(run.settings.ExtErrorInfo);
}

void StepFindKennung(RunState& run) {
    switch (ReadKennung(run.programPath, &run.embedded)) {
    case kKennungOk: return;
    case kKennungOpenFailed:
        ReportAndExit(kModule, __LINE__, kReportUser, kExitOpenFailed, MsgText(kMsgOpenFailed), run.programPath);
    case kKennungSeekFailed:
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitSeekFailed, MsgText(kMsgSeekFailed));
    case kKennungStatFailed:
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitStatFailed, MsgText(kMsgStatFailed));
    default: ReportAndExit(kModule, __LINE__, kReportInternal, kExitLookupFailed, MsgText(78));
    }
}

void StepDecideMode(RunState& run) {
    SetFileMode(run.embedded ? 0 : 1);
}

void StepParseOptions(RunState& run) {
    ParseOptions(&run.options, run.argc, run.argv);
    // A file-mode run without an image has nothing to update and nothing to show.
    if (GetFileMode() && !run.options.ImageNameGiven && !run.options.ShowInfo) ExitWithShortHelp();
}

void StepImagePath(RunState& run) {
    if (GetFileMode() && run.options.ImageNameGiven) {
        ResolveImageName(run.options.ImageName);
        CopyPath(run.imagePath, run.options.ImageName);
    } else {
        CopyPath(run.imagePath, run.programPath);
    }
    EmvRecord(run.tracePort, kEmvImageNamed, 0, 0);
}

void StepReadHeader(RunState& run) {
    InitHeaderRecord(&run.header); // defaults also for a file-mode run without an image
    if (GetFileMode() && !run.options.ImageNameGiven) return;
    uint32_t headerLength = 0;
    switch (ReadXbiHeader(&headerLength, &run.header, run.imagePath)) {
    case kXbiHeaderOk: return; // LocaterList stays in the header for the erase step
    case kXbiHeaderBad: ReportAndExit(kModule, __LINE__, kReportUser, kExitHeaderBad, MsgText(55));
    case kXbiHeaderOpenFailed:
        ReportAndExit(kModule, __LINE__, kReportUser, kExitOpenFailed, MsgText(kMsgOpenFailed), run.imagePath);
    case kXbiHeaderLengthUnreadable:
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitHeaderLengthUnreadable, MsgText(71));
    case kXbiHeaderStatFailed:
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitStatFailed, MsgText(kMsgStatFailed));
    case kXbiHeaderSeekFailed:
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitSeekFailed, MsgText(kMsgSeekFailed));
    case kXbiHeaderKennungFailed:
        ReportAndExit(kModule, __LINE__, kReportInternal, kExitHeaderKennungFailed, MsgText(77));
    case kXbiHeaderNoMemory: ReportAndExit(kModule, __LINE__, kReportInternal, kExitHeaderNoMemory, MsgText(76));
    default: ReportAndExit(kModule, __LINE__, kReportInternal, kExitHeaderReaderFailed, MsgText(79));
    }
}

void StepCompressionCheck(RunState& run) {
    if (!ChipGenerationOf(run.header.ChipType).compression && run.header.Compression == 3)
        ReportAndExit(kModule, __LINE__, kReportUser, kExitCompressionUnsupported, MsgText(89));
}

void StepInfoPage(RunState& run) {
    if (!run.options.ShowInfo) return;
    // A packaged image is always shown; in file mode only one that was named.
    PrintInfoPage(!GetFileMode() || run.options.ImageNameGiven ? &run.header : nullptr);
}

void StepAnnounceTrace(RunState& run) {
    const IniSettings& s = run.settings;
    if (run.serialTrace) {
        vpc::Printf("\n");
        MsgPrint(7, static_cast<int>(s.TracePort), s.TraceRate / 1000.0);
    }
    if (run.fileTrace) {
        vpc::Printf("\n");
        MsgPrint(5, run.traceFileName);
    }
    ProcessorDescription cpu{};
    DescribeProcessor(&cpu);
    TRACE(TP_PROCESSOR, cpu.name, cpu.mhz);
    if (run.options.ImageNameGiven || !GetFileMode()) {
        TRACE(TP_IMAGE_PATH, run.imagePath);
        TraceXbiHeader(&run.header);
    } else {
        TRACE(TP_NO_IMAGE);
    }
}

void StepClassifyHost(RunState& run) {
    run.hostClass = ClassifyHost();
    if (run.hostClass != kHostNt) return;
    if (GetFileMode() && run.settings.IgnoreNt) {
        MsgPrint(83);
        return;
    }
    ReportAndExit(kModule, __LINE__, kReportUser, kExitWindowsNt, MsgText(84));
}

void StepPortPresent(RunState& run) {
    if (!ComPortPresent(run.updatePort)) {
        vpc::ReportAbsentPort(static_cast<int>(run.settings.Com) - 1);
        ReportAndExit(kModule, __LINE__, kReportUser, kExitPortAbsent, MsgText(0), static_cast<int>(run.settings.Com));
    }
}

void StepBaudRates(RunState& run) {
    ResolveBaudRates(&run.fastCard, &run.settings, run.hostClass, run.header.ChipType, &run.bootDivisor,
                     &run.updateDivisor);
}

void StepToolVersion(RunState& run) {
    if (!ToolVersionOk(run.header.RequiredToolVersion))
        ReportAndExit(kModule, __LINE__, kReportUser, kExitToolTooOld, MsgText(12));
}

namespace {
// Images of software types 4 and 5 are written without asking the phone in normal mode.
bool PhoneChecksWanted(const RunState& run) {
    return run.options.CheckPhone && run.header.SwType != 4 && run.header.SwType != 5;
}
} // namespace

void StepContactPhone(RunState& run) {
    if (!PhoneChecksWanted(run)) return;
    ArmUpdateLog(run);
    PhaseBegin("contact");
    WaitNotice("the phone to answer in normal mode", "Ctrl-C ends the run");
    run.contactResult = ContactPhone(run.settings.Com, run.header.ChipType);
    if (run.contactResult == 1)
        ReportAndExit(kModule, __LINE__, kReportUser, kExitContactDeclined,
                      MsgText(kMsgTerminatedByUser));
}

void StepShowUpdate(RunState& run) {
    vpc::Printf("\n");
    if (!GetFileMode()) {
        MsgPrint(kMsgWillBeUpdated, "Software", run.header.SwDate, run.header.SwTime);
        return;
    }
    MsgPrint(kMsgWillBeUpdated, run.imagePath, run.header.SwDate, run.header.SwTime);
    PrintSwInfoText(&run.header);
}

void StepResetBuffers(RunState&) {
    ResetImageBuffers();
}

void StepDataCheck(RunState& run) {
    // The packaged image, and every image of an EMV test, is always checked.
    if (!GetFileMode() || EmvModeActive()) run.settings.CheckFile = 1;
    if (!run.settings.CheckFile) return;
    // Before the phone is touched: a damaged image must not leave a half-programmed phone.
    uint32_t position = 0;
    const int result = CheckImageData(&run.dataRecordCount, &position, run.imagePath, ShowTestProgress);
    TRACE(TP_DATA_CHECK, result, run.dataRecordCount, position);
    ReportImageCheck(result, position);
}

void StepOldImageWarning(RunState& run) {
    // Old images carry no ASIC and write-enable types; the defaults may not fit the phone.
    if (run.settings.AsicTyp == 2 && run.settings.WeTyp == 9 && run.header.HeaderVersion < 99) MsgPrint(205);
}

void StepAsicAndWriteEnable(RunState& run) {
    IniSettings& s = run.settings;
    const uint16_t asicBefore = s.AsicTyp, weBefore = s.WeTyp;
    if (s.AsicTyp == 2) s.AsicTyp = run.header.AsicType == 1 ? 1 : 0;
    if (s.WeTyp == 9) s.WeTyp = run.header.WriteEnable >= 1 && run.header.WriteEnable <= 8 ? run.header.WriteEnable : 0;
    TRACE(TP_ASIC_WE, static_cast<int>(asicBefore), static_cast<int>(weBefore), static_cast<int>(s.AsicTyp),
          static_cast<int>(s.WeTyp));
}

void StepSelectUpdateSoftware(RunState& run) {
    SelectUpdateSoftware(&run.updateSoftware, &run.settings, run.header.ChipType);
    EmvRecord(run.tracePort, kEmvSoftwareChosen, 0, 0);
}

void StepImportantConditions(RunState& run) {
    if (!PhoneChecksWanted(run) || run.contactResult != 0) return;
    PhaseBegin("checks");
    if (CheckPhoneAndSwitchOff(run.header, run.settings.Com, GetFileMode()) == 1)
        ReportAndExit(kModule, __LINE__, kReportUser, kExitConditionsNotMet, MsgText(70));
}

void StepOpenUpdatePort(RunState& run) {
    ArmUpdateLog(run);
    ComOpen(run.updatePort, run.bootDivisor, kFramingEven, run.fastCard);
    ComSetRts(run.updatePort, 1);
}

void StepBootBox(RunState& run) {
    const ChipGeneration& chip = ChipGenerationOf(run.header.ChipType);
    if (!chip.bootBoxTest) return;
    IniSettings& s = run.settings;
    if (s.CheckBootBox) run.bootBoxFound = ComCheckBootBox(run.updatePort);
    if (run.bootBoxFound) return;
    if (!s.CheckBootBox) {
        MsgPrint(82);
        return;
    }
    // A trace cable instead of a boot box: no fast card, at most 57600 baud.
    MsgPrint(81);
    run.bootDivisor = chip.traceCableDivisor;
    run.updateDivisor = 2;
    run.fastCard = 0;
    s.DoubleRate = 0;
    s.Baudrate = 57600;
    ComSetDivisor(run.updatePort, run.bootDivisor);
    ComSetOut1(run.updatePort, 0);
}

namespace {
// With the check switched off the entry keeps the boot box's rates, so the blocks must be
// the boot box's too: a trace-cable block would start the loader at another rate.
uint16_t BootBoxForBlocks(const RunState& run) {
    return run.settings.CheckBootBox ? run.bootBoxFound : 1;
}
} // namespace

void StepPrepareBoot(RunState& run) {
    IniSettings& s = run.settings;
    TRACE(TP_LINK_RATES, static_cast<int>(s.Baudrate / 1000), static_cast<int>(s.FastBoot),
          static_cast<int>(run.bootDivisor), static_cast<int>(run.updateDivisor), static_cast<int>(s.DoubleRate));
    run.bootBlockCount = SelectBootBlocks(run.bootBlocks, kBootBlockEntries, s.BotFiles, s.DoubleRate, s.AsicTyp,
                                          BootBoxForBlocks(run), run.header.ChipType);
    if (s.TestSwGiven && s.TestSwName)
        TRACE(TP_TEST_SW, s.TestSwName);
    else
        TRACE(TP_NO_TEST_SW);
}

namespace {

// The loader announces itself with a control block of MI 0x01 within 3 seconds.
void BootTarn(RunState& run) {
    const IniSettings& s = run.settings;
    EnterState(kStateBootTarn);
    WaitNotice("the phone's boot ROM to answer", "ESC ends the wait");
    if (s.Ignition == 1) {
        PrintColour(kColourBlue);
        MsgPrint(121);
        PrintColour(kColourReset);
    }
    const uint16_t result = TarnBoot(run.updatePort, run.bootBlocks, run.bootBlockCount, s.Ignition == 1 ? 1 : 0);
    TRACE(TP_TARN_BOOT_RESULT, static_cast<int>(result));
    ExchangeControlBlock(run.updatePort, run.answer, MobileErrorHandler, HandlerB1, MI_LOADER_READY, result, 3);
}

void BootETarn(RunState& run, const ChipGeneration& chip) {
    const uint16_t result = BootETarnStep(run.updatePort, run.bootDivisor, &run.updateDivisor, &run.fastCard,
                                          &run.settings, chip.internalRam ? 1 : 0);
    ExchangeControlBlock(run.updatePort, run.answer, MobileErrorHandler, HandlerB2, MI_NONE_EXPECTED, result, 0);
}

} // namespace

void StepBoot(RunState& run) {
    PhaseBegin("boot");
    const ChipGeneration& chip = ChipGenerationOf(run.header.ChipType);
    if (chip.boot == BootMethod::None) return; // a chip type the program has no boot for
    MsgPrint(2, chip.bootName);
    if (chip.boot == BootMethod::Tarn)
        BootTarn(run);
    else
        BootETarn(run, chip);
}

void StepAnnounceRate(RunState& run) {
    PrintColour(kColourBlue);
    MsgPrint(10, run.settings.Baudrate / 1000.0);
    PrintColour(kColourReset);
}

void StepUpdate(RunState& run) {
    const UpdateRun update{run.updatePort,    run.answer,          &run.header,
                           &run.settings,     run.imagePath,       run.updateDivisor,
                           &run.updateSoftware, run.dataRecordCount, run.hostClass,
                           run.options.NoPatch};
    RunUpdateSteps(update);
}

void StepRunTime(RunState& run) {
    PhaseEnd();
    const long seconds = static_cast<long>(vpc::TimeSeconds() - run.startTime);
    TRACE(TP_RUN_TIME, static_cast<uint32_t>(seconds));
    MsgPrint(30, seconds);
}

void StepRelease(RunState& run) {
    FreeHeaderLists(&run.header);
    TraceCloseSerial();
}

void StepEnd(RunState&) {
    ReportAndExit(kModule, __LINE__, kReportInfo, kExitNormalEnd, nullptr);
}

void RunSequence(int argc, char** argv) {
    static RunState run; // lives as long as the process: handlers may still look at it
    run = RunState{};
    run.argc = argc;
    run.argv = argv;

    StepStart(run);
    StepBanner(run);
    StepProgramPath(run);
    StepReadSettings(run);
    StepLanguage(run);
    StepPortCombination(run);
    StepPortIndexes(run);
    StepSerialTrace(run);
    StepFileTrace(run);
    StepHandlers(run);
    StepFindKennung(run);
    StepDecideMode(run);
    StepParseOptions(run);
    StepImagePath(run);
    StepReadHeader(run);
    StepCompressionCheck(run);
    StepInfoPage(run);
    StepAnnounceTrace(run);
    StepClassifyHost(run);
    StepPortPresent(run);
    StepBaudRates(run);
    StepToolVersion(run);
    StepContactPhone(run);
    StepShowUpdate(run);
    StepResetBuffers(run);
    StepDataCheck(run);
    StepOldImageWarning(run);
    StepAsicAndWriteEnable(run);
    StepSelectUpdateSoftware(run);
    StepImportantConditions(run);
    StepOpenUpdatePort(run);
    StepBootBox(run);
    StepPrepareBoot(run);
    StepBoot(run);
    StepAnnounceRate(run);
    StepUpdate(run);
    StepRunTime(run);
    StepRelease(run);
    StepEnd(run);
}
