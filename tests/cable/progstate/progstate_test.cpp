// ResetProgramState against the modules of the whole program: each one's state moved away
// from its start through the module's own functions, then one call, then each at its start
// again. A module that keeps state without registering its reset shows here.
#include "helpers.h"

#include "console/progress.h"
#include "console/serialtrace.h"
#include "console/updaterecord.h"
#include "lesen/catalogue.h"
#include "options/options.h"
#include "progstate/progstate.h"
#include "report/report.h"
#include "sendrec/sendrec.h"
#include "vpc/vpc.h"
#include "xbi/xbistatus.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct ModuleState {
    const char* module;
    std::function<void()> move;     // away from the program's start
    std::function<bool()> atStart;
};

std::string FirstCatalogueLine() {
    char line[kCatalogueLineSize];
    UpdateSoftwareCatalogueLine(line);
    return line;
}

TEST(ProgramState, OneResetBringsEveryModuleBackToItsStart) {
    testsupport::NoSerialDevices();
    vpc::ResetForTests(); // the phase clock reads the machine's time
    ResetProgramState();
    const std::string firstLine = FirstCatalogueLine();
    const ModuleState modules[] = {
        {"block protocol", [] { SetTransferMode(kTransferMobileSoftware); },
         [] { return GetTransferMode() == kTransferNone; }},
        {"termination", [] { SetExtendedErrorOutput(1); }, [] { return GetExtendedErrorOutput() == 0; }},
        {"command line", [] { SetVerify(1); }, [] { return GetVerify() == 0; }},
        {"serial trace", [] { SetEmvWaitTime(250); }, [] { return EmvWaitTime() == 1; }},
        {"progress", [] { PhaseBegin("records"); },
         [] {
             uint32_t ms = 0;
             return CurrentPhase(ms) == nullptr;
         }},
        {"update record", [] { RecordPhase("records", 1200); }, [] { return GetUpdateRecord().phases.empty(); }},
        {"image reader status", [] { SetLastErrorText("no image"); }, [] { return *GetLastErrorText() == '\0'; }},
        {"update-software catalogue", [] { FirstCatalogueLine(); },
         [&firstLine] { return FirstCatalogueLine() == firstLine; }},
    };
    for (const ModuleState& m : modules) m.move();
    for (const ModuleState& m : modules) EXPECT_FALSE(m.atStart()) << m.module << ": the move did not take";
    ResetProgramState();
    for (const ModuleState& m : modules) EXPECT_TRUE(m.atStart()) << m.module;
}

int g_calls = 0;
void CountCall() { ++g_calls; }

TEST(ProgramState, AResetRegisteredTwiceRunsOnce) {
    AddStateReset(&CountCall);
    AddStateReset(&CountCall);
    g_calls = 0;
    ResetProgramState();
    EXPECT_EQ(g_calls, 1);
}

} // namespace
