// The end of an update: the date stamp, the values of split software, the final MI_EOT with
// the phone's statistics, and the switch-on of the phone.
#pragma once

#include <cstdint>

#include "vpc/vpc.h"
#include "xbi/xbiheader.h"

inline constexpr int kDateStampLength = 21;
inline constexpr int kStatisticsRecordSize = 256;

uint16_t SendSplitValues(uint16_t port, const XbiHeader* header);
// The record for a date and time at stampAddress: dd.mm.yyhh:mm:ss.
void MakeDateStamp(uint8_t* record, uint32_t stampAddress, const vpc::DateTime& when);
uint16_t SendDateStamp(uint16_t port, uint32_t stampAddress);
// answer: the phone's answer 0x00 to the final MI_EOT.
void ShowStatistics(const uint8_t* answer);
void FinishUpdate(uint16_t port, uint16_t switchOn, uint16_t chipType);
