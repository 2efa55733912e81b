#include "images/blob.h"

namespace {

// FNV-1a of the tag seeds a xorshift generator: the filler is fixed by the tag alone.
uint32_t SeedOf(std::string_view tag) {
    uint32_t h = 2166136261u;
    for (char c : tag) {
        h ^= static_cast<uint8_t>(c);
        h *= 16777619u;
    }
    return h ? h : 1u;
}

} // namespace

void FillTaggedBlob(std::string_view tag, uint8_t* out, size_t length) {
    size_t i = 0;
    for (; i < length && i < tag.size(); ++i) out[i] = static_cast<uint8_t>(tag[i]);
    if (i < length) out[i++] = 0;
    uint32_t x = SeedOf(tag);
    for (; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
}

std::vector<uint8_t> TaggedBlob(std::string_view tag, size_t length) {
    std::vector<uint8_t> blob(length);
    FillTaggedBlob(tag, blob.data(), length);
    return blob;
}
