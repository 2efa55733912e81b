// SHA-256 (FIPS 180-4), for the fingerprint of an image in the record of an update.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t length);
    // The digest of everything given; the object is spent afterwards.
    std::array<uint8_t, 32> Final();
    // The digest in lower-case hexadecimal.
    std::string FinalHex();

private:
    void Block(const uint8_t* block);
    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t totalBytes_ = 0;
};
