#include "phonesim/noise.h"

namespace phonesim {

namespace {

// splitmix64: the same sequence on every machine and library, unlike the standard distributions.
uint64_t Mix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

const char* DamageName(Damage d) {
    switch (d) {
    case Damage::None: return "none";
    case Damage::Flip: return "flip";
    case Damage::Lost: return "lost";
    case Damage::Twice: return "twice";
    case Damage::Stray: return "stray";
    }
    return "?";
}

LineNoise::LineNoise(double rate, uint64_t seed) : rate_(rate), state_(seed) {}

uint64_t LineNoise::Next() { return Mix(state_); }

Damage LineNoise::Pass(uint8_t byte, unsigned dataBits, std::vector<uint8_t>& out) {
    ++passed_;
    if (rate_ <= 0) {
        out.push_back(byte);
        return Damage::None;
    }
    // 53 random bits as a fraction in [0, 1).
    const double draw = static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
    if (draw >= rate_) {
        out.push_back(byte);
        return Damage::None;
    }
    const unsigned bits = dataBits >= 1 && dataBits <= 8 ? dataBits : 8;
    const auto mask = static_cast<uint8_t>((1u << bits) - 1);
    const Damage d = static_cast<Damage>(1 + Next() % 4);
    switch (d) {
    case Damage::Flip: out.push_back(static_cast<uint8_t>(byte ^ (1u << (Next() % bits)))); break;
    case Damage::Lost: break;
    case Damage::Twice: out.insert(out.end(), {byte, byte}); break;
    case Damage::Stray: out.insert(out.end(), {static_cast<uint8_t>(Next() & mask), byte}); break;
    case Damage::None: out.push_back(byte); break;
    }
    return d;
}

// Each direction's generator starts from the seed and a constant of its own.
NoisyLine::NoisyLine(double rate, uint64_t seed)
    : toPhone(rate, seed ^ 0x5048304E45000001ull), toPc(rate, seed ^ 0x50433030000002ull) {}

} // namespace phonesim
