// A noisy line: every character that crosses the data wires, in either direction, is damaged
// with a given probability: one bit flipped, the character lost, received twice, or a stray
// character in front of it. Line settings and modem lines are not data and pass untouched.
// Each direction draws from a generator of its own, so that for one seed the k-th character of
// a direction always meets the same fate, whatever the other direction does meanwhile.
#pragma once

#include <cstdint>
#include <vector>

namespace phonesim {

enum class Damage { None, Flip, Lost, Twice, Stray };
const char* DamageName(Damage d);

class LineNoise {
public:
    LineNoise(double rate, uint64_t seed);

    bool On() const { return rate_ > 0; }
    // One character as the far end receives it, appended to out (none, one or two
    // characters); dataBits bounds the flipped bit and the stray character.
    Damage Pass(uint8_t byte, unsigned dataBits, std::vector<uint8_t>& out);
    // Characters passed so far (the number of the next one, from 0).
    uint64_t Passed() const { return passed_; }

private:
    uint64_t Next();

    double rate_;
    uint64_t state_;
    uint64_t passed_ = 0;
};

// Both directions of one cable.
struct NoisyLine {
    NoisyLine(double rate, uint64_t seed);
    LineNoise toPhone, toPc;
};

} // namespace phonesim
