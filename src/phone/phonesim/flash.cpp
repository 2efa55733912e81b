#include "phonesim/flash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hostfile/hostfile.h"

namespace phonesim {

Flash::Flash(uint32_t base, uint32_t size, uint32_t blockSize, bool oldSoftware)
    : base_(base), blockSize_(blockSize ? blockSize : 0x10000),
      data_(size, oldSoftware ? 0x00 : 0xFF), written_(size, 0) {}

bool Flash::Program(uint32_t address, const uint8_t* data, size_t count, uint32_t& failedAt) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        if (!Contains(a) || (data[i] & ~data_[a - base_]) != 0) {
            failedAt = a;
            return false;
        }
        data_[a - base_] &= data[i];
        written_[a - base_] = 1;
    }
    return true;
}

void Flash::Preload(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        if (!Contains(a)) continue;
        data_[a - base_] = bytes[i];
    }
}

bool Flash::AreaBlocks(uint32_t start, uint32_t end, uint32_t& first, uint32_t& last) const {
    if (start > end || !Contains(start) || !Contains(end)) return false;
    first = (start - base_) / blockSize_;
    last = (end - base_) / blockSize_;
    return first <= 0xFF && last <= 0xFF;
}

bool Flash::EraseBlocks(uint32_t first, uint32_t last) {
    if (first > last || last >= BlockCount()) return false;
    for (uint32_t b = first; b <= last; ++b) {
        const uint32_t from = b * blockSize_;
        const uint32_t to = std::min<uint32_t>(from + blockSize_, Size());
        for (uint32_t i = from; i < to; ++i) {
            data_[i] = 0xFF;
            written_[i] = 0;
        }
    }
    return true;
}

void Flash::EraseAll() { EraseBlocks(0, BlockCount() - 1); }

bool Flash::Read(uint32_t address, uint8_t& value) const {
    if (!Contains(address)) return false;
    value = data_[address - base_];
    return true;
}

bool Flash::Damage(uint32_t address) {
    if (!Contains(address)) return false;
    data_[address - base_] = static_cast<uint8_t>(~data_[address - base_]);
    return true;
}

bool Flash::ProgrammedNow(uint32_t address) const { return Contains(address) && written_[address - base_]; }

std::string Flash::DumpText() const {
    std::string out;
    char buf[16];
    uint32_t i = 0;
    const uint32_t n = Size();
    while (i < n) {
        if (!written_[i]) {
            ++i;
            continue;
        }
        std::snprintf(buf, sizeof buf, "%06X:", base_ + i);
        out += buf;
        uint32_t k = 0;
        while (i < n && written_[i] && k < 32) {
            std::snprintf(buf, sizeof buf, " %02x", data_[i]);
            out += buf;
            ++i;
            ++k;
        }
        out += '\n';
    }
    return out;
}

bool Flash::WriteDump(const std::string& path, std::string& error) const {
    if (path.empty()) return true;
    // Complete or not at all, and never through a link planted at the name.
    const std::string text = DumpText();
    if (hostfile::ReplaceFile(path, text.data(), text.size(), 0666, error)) return true;
    error = "flash dump " + error;
    return false;
}

} // namespace phonesim
