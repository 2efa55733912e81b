// Host checks, Ctrl-C handling, processor description and small helpers.
#pragma once

#include <cstdint>

inline constexpr uint16_t kHostUnknown = 0, kHostDos = 1, kHostOs2 = 2, kHostWin386 = 3,
                          kHostWin30Cx0 = 4, kHostWin3x = 5, kHostWin31Standard = 6, kHostWin95 = 7,
                          kHostNt = 8;

uint16_t ClassifyHost();
void CtrlCHandler(int signal);
void EnableBreakChecking();

struct ProcessorDescription {
    char name[20];
    double mhz;
};
void DescribeProcessor(ProcessorDescription* out);
// The clock estimate of DescribeProcessor for a processor class 0..6: 800 divisions timed on
// channel 2 of the interval timer; 0 for other classes or when no tick passed.
double EstimateProcessorMhz(int processorClass);

void PutU16Le(uint8_t* buffer, uint16_t value);
void PutU32Le(uint8_t* buffer, uint32_t value);
uint32_t GetU32Be(const uint8_t* bytes);
void ByteToHex2(uint8_t value, char* buffer);
int ToolVersionOk(uint16_t requiredVersion);
uint32_t DosLargestFreeBlock();
