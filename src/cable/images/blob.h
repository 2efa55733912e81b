// The phone-side programs the PC carries (boot blocks, switch-on programs, update programs)
// are data only the phone runs. Each begins with an ASCII tag and a NUL byte, by which the
// phone side recognises it; the rest is filler derived from the tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// A blob of exactly length bytes: the tag, a NUL, then filler. A length shorter than the tag
// and its NUL keeps only the first length bytes of them.
std::vector<uint8_t> TaggedBlob(std::string_view tag, size_t length);

// The same into a caller's buffer of length bytes.
void FillTaggedBlob(std::string_view tag, uint8_t* out, size_t length);
