// The checks of what the phone's flash holds before it is erased: older software or another
// model (packaged images of the V4 generation), the base of a difference image, the split id.
#pragma once

#include <cstdint>

#include "xbi/xbiheader.h"

uint16_t RequestSwInfo(uint16_t port);
// answer: the run's answer buffer after the MI_SW_INFO exchange. Both end the run on a failed check.
void CheckSwInfo(const XbiHeader* header, const uint8_t* answer);
void CheckDiffBase(const XbiHeader* header, const uint8_t* answer);
// Reads the split id from the phone's flash and ends the run when it is not the image's.
void CheckSplitId(uint16_t port, const XbiHeader* header, uint8_t* answer);
