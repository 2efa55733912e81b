// A small image for a whole update against phonesim, built with xbitool: one 128 KiB flash
// area at the chip type's flash base (or two of one erase block each), the date stamp in its
// last 16 bytes, and a payload of a few records. The suites and bench_noise build theirs here.
#pragma once

#include "run_tavo.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace updateimage {

inline uint32_t FlashBase(int chipType) { return chipType == 3 ? 0x800000 : 0; }
constexpr uint32_t kStampOffset = 0x1FFF0; // the last 16 bytes of the second erase block
// Three records of the update software's size, so that record faults can strike the middle.
constexpr size_t kPayloadSize = 3000;

// seed: a payload of its own, so that two images never hold the same records.
inline std::string Payload(unsigned seed = 0) {
    std::string payload(kPayloadSize, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 13 + i / 256 + 1 + seed * 71);
    return payload;
}

inline std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(value));
    return text;
}

// Builds dir/image with xbitool; the result of xbitool. areas: 1, or 2 for the two erase blocks
// as areas of their own (each then tested and erased by a command of its own). payload: the
// mobile software, Payload(seed) when empty.
inline tavo_test::RunResult BuildImage(const tavo_test::fs::path& dir, const std::string& image, int chipType,
                                       unsigned seed = 0, const std::string& swTime = "18:00:00", int areas = 1,
                                       std::string payload = "") {
    if (payload.empty()) payload = Payload(seed);
    const std::string payloadFile = image + ".bin", desc = image + ".desc";
    tavo_test::WriteFile(dir / payloadFile, payload);
    const uint32_t base = FlashBase(chipType);
    const std::string locaters = areas == 2 ? Hex(base) + " " + Hex(base + 0xFFFF) + "\nLocater = " + Hex(base + 0x10000) +
                                                  " " + Hex(base + 0x1FFFF)
                                            : Hex(base) + " " + Hex(base + 0x1FFFF);
    tavo_test::WriteFile(dir / desc,
                         "HeaderVersion = 100\nRequiredToolVersion = 191\nSwDate = 24.12.26\nSwTime = " + swTime +
                             "\nMobileName = MDL01\nSvn = 16\nChipType = " + std::to_string(chipType) +
                             "\nSwType = 0\nSwSize = " + Hex(static_cast<uint32_t>(payload.size())) +
                             "\nStampAddress = " + Hex(base + kStampOffset) +
                             "\nAsicType = 1\nWriteEnable = 4\nLocater = " + locaters + "\nPayload = " + payloadFile +
                             "\nLoadAddress = " + Hex(base) + "\n");
    return tavo_test::RunProgram(tavo_test::BinDir() / "xbitool",
                                 {"build", (dir / desc).string(), (dir / image).string()}, dir);
}

// xbitool compare: 0 when the flash dump holds exactly the image's records and its date stamp.
inline tavo_test::RunResult CompareFlash(const tavo_test::fs::path& image, const std::string& dump) {
    return tavo_test::RunProgram(tavo_test::BinDir() / "xbitool", {"compare", image.string(), dump},
                                 image.parent_path());
}

} // namespace updateimage
