// The phone's flash memory: a window of the 24-bit address space, cut into erase blocks.
// NOR flash: programming only clears bits (0 to 1 takes an erase); erasing works on whole blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace phonesim {

class Flash {
public:
    Flash(uint32_t base, uint32_t size, uint32_t blockSize, bool oldSoftware);

    uint32_t Base() const { return base_; }
    uint32_t Size() const { return static_cast<uint32_t>(data_.size()); }
    uint32_t BlockCount() const { return (Size() + blockSize_ - 1) / blockSize_; }
    bool Contains(uint32_t address) const { return address >= base_ && address - base_ < Size(); }

    // Programs the bytes in order as NOR flash does, by clearing bits: a byte takes old AND new,
    // so programming it again with the same value (or one that only clears bits) succeeds.
    // Stops at the first byte that is outside the flash or would need a bit to go from 0 to 1,
    // handing back its address. Returns true when all were programmed.
    bool Program(uint32_t address, const uint8_t* data, size_t count, uint32_t& failedAt);
    // Puts bytes in as the phone's old contents (not counted as programmed in this session).
    void Preload(uint32_t address, const std::vector<uint8_t>& bytes);
    // Block range of an area; false when the area lies (partly) outside the flash or is reversed.
    bool AreaBlocks(uint32_t start, uint32_t end, uint32_t& first, uint32_t& last) const;
    bool EraseBlocks(uint32_t first, uint32_t last); // false when a block does not exist
    void EraseAll();
    // Reads a byte (0xFF where nothing is programmed); false outside the flash.
    bool Read(uint32_t address, uint8_t& value) const;
    // A programmed byte that no longer holds what was written (its bits inverted): a cell that
    // lost its charge after the programming. False outside the flash.
    bool Damage(uint32_t address);
    // Whether the byte holds data written by a record of this session.
    bool ProgrammedNow(uint32_t address) const;

    // The dump: one line "AAAAAA: hh hh ..." per run of bytes programmed in this session,
    // at most 32 bytes per line, in address order.
    bool WriteDump(const std::string& path, std::string& error) const;
    std::string DumpText() const;

private:
    uint32_t base_, blockSize_;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> written_;  // 1 = programmed by a record of this session
};

} // namespace phonesim
