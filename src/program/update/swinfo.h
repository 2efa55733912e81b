// The checks of what the phone's flash holds before it is erased: older software or another
// model (packaged images of the V4 generation), the base of a difference image, the split id.
#pragma once

#include <cstdint>

#include "xbi/xbiheader.h"

inline constexpr int kSwInfoRecordBytes = 33;   // date, model (or time), 8 spare bytes, version
inline constexpr int kDiffBaseRecordBytes = 16; // date and time

uint16_t RequestSwInfo(uint16_t port);
// The software-information record (the data bytes) of an MI_SW_INFO answer in the answer
// buffer; any other answer, or one shorter than `needed`, ends the run as information that
// is not available.
const uint8_t* SwInfoRecord(const uint8_t* answer, int needed);
// record: the data bytes of the MI_SW_INFO answer. Both end the run on a failed check.
void CheckSwInfo(const XbiHeader* header, const uint8_t* record);
void CheckDiffBase(const XbiHeader* header, const uint8_t* record);
// Reads the split id from the phone's flash and ends the run when it is not the image's.
void CheckSplitId(uint16_t port, const XbiHeader* header, uint8_t* answer);
