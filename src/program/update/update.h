// The update steps from the update software to the end, in their fixed order, with the
// conditions that skip them.
#pragma once

#include <cstdint>

#include "lesen/dateien.h"
#include "tavoini/settings.h"
#include "xbi/xbiheader.h"

struct UpdateRun {
    uint16_t port;
    uint8_t* answer;                           // the run's answer buffer
    const XbiHeader* header;
    IniSettings* settings;
    const char* imagePath;
    uint8_t updateDivisor;
    const UpdateSoftwareDescriptor* updateSoftware;
    uint32_t dataRecordCount;                  // 0 without a data check
    uint16_t hostClass;
    uint16_t noPatch;                          // option NOPATCH
};

// Every failure ends the run; so do the software types that stop after programming.
void RunUpdateSteps(const UpdateRun& u);
