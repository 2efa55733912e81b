// The image buffers: the MSW buffer through which the mobile software passes chunk by chunk,
// and the TSW buffer that holds an update software read from a file. Each is guarded against
// being allocated or released twice.
#pragma once

#include <cstdint>

#include "progstate/progstate.h" // the module registers its reset

// Room kept at the end of the MSW buffer for a data record that straddles a chunk's end.
inline constexpr uint16_t kMswReserve = 70;
inline constexpr uint16_t kMswBufferSize = 60000;
inline constexpr uint32_t kMswFullSizeAbove = 64000;
inline constexpr uint32_t kTswReserve = 70;

inline constexpr int kBufferNeverSet = 0, kBufferFree = 1, kBufferAllocated = 2;

void ResetImageBuffers();

// Returns the buffer and its usable size (allocated size minus the reserve), or nullptr with
// a usable size of 0 when there is not enough memory; the caller reports that.
uint8_t* AllocMswBuffer(uint16_t* usableSize);
void FreeMswBuffer(uint8_t* buffer);

// Returns a buffer of the file's size plus the reserve; every failure ends the run.
uint8_t* AllocTswBuffer(uint32_t* size, const char* fileName);
void FreeTswBuffer(uint8_t* buffer);

// Releases whatever is still allocated (the termination calls it).
void ReleaseImageBuffers();

int MswBufferState(); // tests
int TswBufferState();
void ImageBuffersReset(); // tests: back to the power-on state 0, memory released
