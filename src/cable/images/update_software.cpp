#include "images/update_software.h"

#include <cstring>
#include <vector>

#include "images/blob.h"

namespace {

constexpr uint32_t kDataPerRecord = 64;
constexpr uint32_t kRecordOverhead = 5; // three address bytes, count, check byte
constexpr uint32_t kTextRoom = 10;      // dd.mm.yy or hh:mm:ss and its NUL, with room to spare

// Cuts the tagged payload into records of 64 data bytes; the last one takes the rest.
std::vector<uint8_t> MakeImage(const UpdateProgram& p) {
    const uint32_t dataBytes = p.length - kRecordOverhead * p.records;
    const std::vector<uint8_t> payload = TaggedBlob(p.tag, dataBytes);
    const uint32_t dateOffset = (p.length + 1u) & ~1u;
    std::vector<uint8_t> image(dateOffset + 2 * kTextRoom, 0);
    uint32_t at = 0, done = 0;
    for (uint32_t r = 0; r < p.records; ++r) {
        const uint32_t n = r + 1 < p.records ? kDataPerRecord : dataBytes - done;
        const uint32_t address = kUpdateProgramLoadAddress + done;
        uint8_t* rec = &image[at];
        rec[0] = static_cast<uint8_t>(address >> 16);
        rec[1] = static_cast<uint8_t>(address >> 8);
        rec[2] = static_cast<uint8_t>(address);
        rec[3] = static_cast<uint8_t>(n);
        std::memcpy(rec + 4, &payload[done], n);
        uint8_t check = 0;
        for (uint32_t i = 0; i < 4 + n; ++i) check ^= rec[i];
        rec[4 + n] = check;
        at += n + kRecordOverhead;
        done += n;
    }
    std::memcpy(&image[dateOffset], p.date, std::strlen(p.date));
    std::memcpy(&image[dateOffset + kTextRoom], p.time, std::strlen(p.time));
    return image;
}

} // namespace

const uint8_t* UpdateProgramImage(int index) {
    static std::vector<uint8_t> images[kUpdateProgramCount];
    if (index < 0 || index >= kUpdateProgramCount) return nullptr;
    if (images[index].empty()) images[index] = MakeImage(kUpdatePrograms[index]);
    return images[index].data();
}

uint32_t UpdateProgramDateOffset(int index) { return (kUpdatePrograms[index].length + 1u) & ~1u; }

uint32_t UpdateProgramTimeOffset(int index) { return UpdateProgramDateOffset(index) + kTextRoom; }
