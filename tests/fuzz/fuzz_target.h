// The entry every fuzz target defines: libFuzzer calls it with each input it makes, the
// plain driver (driver.cpp) with each file of the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// A finding the sanitizers cannot see: a decoder that disagrees with its encoder.
[[noreturn]] void Fail(const char* what);

// Writes the bytes to the target's scratch file (one per process, removed at exit) and
// returns its name; the readers under test take file names.
const std::string& ScratchFile(const uint8_t* data, size_t size);

} // namespace fuzz
