// Moving software to the phone: the update software into its RAM, the additional map info,
// the alignment type, the switch to compressed transfer, and the mobile software record by
// record. Also the data check that reads the whole image once before the phone is touched.
#pragma once

#include <cstdint>

#include "lesen/dateien.h"
#include "progstate/progstate.h" // the module registers its reset
#include "update/bootfunc.h"
#include "xbi/xbifile.h"
#include "xbi/xbiheader.h"

// Results of CheckImageData.
inline constexpr int kCheckOk = 0, kCheckNoBuffer = 1, kCheckNotPrepared = 2, kCheckDamaged = 3,
                     kCheckReadFailed = 4;

// Results of SendMobileSoftware beside those of daten_senden (1 to 4, 255) and the frame's
// kSendNoMemory, kSendNotPrepared and kSendDamagedData: a read of the image that failed
// otherwise (handler M takes it as an unknown failure).
inline constexpr uint16_t kSendReadFailed = 9;

uint16_t SendUpdateSoftware(uint16_t port, uint8_t updateDivisor, const UpdateSoftwareDescriptor* software,
                            uint16_t fromFile);
uint16_t SendAddMapInfo(uint16_t port, const uint8_t* data, uint16_t size);
uint16_t SendAlignmentType(uint16_t port, uint16_t alignmentType);
uint16_t SendLineRate(uint16_t port, uint32_t rate);
uint16_t SwitchCompressionOn(uint16_t port, const XbiHeader* header);
// Ends the run unless the answer is MI_COMPRESSION_ACCEPTED with data byte 0 = 1.
void CheckCompressionAnswer(uint16_t port, const uint8_t* answer);
uint16_t SwitchCompressionOff(uint16_t port);

int CheckImageData(uint32_t* recordCount, uint32_t* bytePosition, const char* fileName, XbiProgress progress);
// Ends the run on any result but kCheckOk; bytePosition is what CheckImageData handed back.
void ReportImageCheck(int result, uint32_t bytePosition);
// The same right after CheckImageData: a failed pass leaves the reader at the place of the
// failure, which is the byte position the check handed back.
void ReportImageCheck(int result);

// Ends the run itself for software types 1 and 2 (exit code 0) and unknown types.
uint16_t SendMobileSoftware(uint16_t port, uint32_t* bytePosition, const char* fileName, uint16_t swType,
                            uint32_t recordCount);
void TransferReset(); // tests
