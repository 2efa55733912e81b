// The switch-on programs the PC uploads to a switched-off phone's boot ROM to start its
// normal software: one for Tarn/HiTarn phones, one for E-Tarn phones.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kSwitchOnTarnLength = 66;
inline constexpr size_t kSwitchOnETarnLength = 80;

const uint8_t* SwitchOnProgramTarn();  // kSwitchOnTarnLength bytes
const uint8_t* SwitchOnProgramETarn(); // kSwitchOnETarnLength bytes
