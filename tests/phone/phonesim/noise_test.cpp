// The noisy line on its own: what each damage does to a character, how often it strikes, and
// that one seed gives one sequence.
#include "phonesim/noise.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using phonesim::Damage;
using phonesim::LineNoise;
using Bytes = std::vector<uint8_t>;

// Passes count characters (a counting pattern) and returns what arrived.
Bytes PassAll(LineNoise& noise, size_t count, unsigned dataBits, std::array<size_t, 5>* kinds = nullptr) {
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        const Damage d = noise.Pass(static_cast<uint8_t>(i & ((1u << dataBits) - 1)), dataBits, out);
        if (kinds) ++(*kinds)[static_cast<size_t>(d)];
    }
    return out;
}

TEST(LineNoise, EachDamageDoesWhatItsNameSays) {
    LineNoise noise(0.5, 11);
    std::array<size_t, 5> seen{};
    for (unsigned bits : {8u, 7u, 5u}) {
        SCOPED_TRACE(bits);
        const uint8_t mask = static_cast<uint8_t>((1u << bits) - 1);
        for (int i = 0; i < 2000; ++i) {
            const uint8_t byte = static_cast<uint8_t>((i * 37) & mask);
            Bytes out;
            const Damage d = noise.Pass(byte, bits, out);
            ++seen[static_cast<size_t>(d)];
            switch (d) {
            case Damage::None: EXPECT_EQ(out, Bytes{byte}); break;
            case Damage::Lost: EXPECT_TRUE(out.empty()); break;
            case Damage::Twice: EXPECT_EQ(out, (Bytes{byte, byte})); break;
            case Damage::Flip: {
                ASSERT_EQ(out.size(), 1u);
                const unsigned diff = static_cast<unsigned>(out[0] ^ byte);
                EXPECT_EQ(__builtin_popcount(diff), 1) << static_cast<int>(byte) << " became " << static_cast<int>(out[0]);
                EXPECT_EQ(diff & ~static_cast<unsigned>(mask), 0u);
                break;
            }
            case Damage::Stray:
                ASSERT_EQ(out.size(), 2u);
                EXPECT_EQ(out[1], byte);
                EXPECT_EQ(out[0] & ~mask, 0);
                break;
            }
        }
    }
    for (size_t kind = 0; kind < seen.size(); ++kind) EXPECT_GT(seen[kind], 500u) << phonesim::DamageName(Damage(kind));
}

TEST(LineNoise, StrikesAtItsRate) {
    struct Case {
        double rate;
        size_t chars;
    };
    for (const Case c : {Case{1e-2, 200000}, Case{1e-3, 2000000}, Case{0.0, 100000}, Case{1.0, 1000}}) {
        SCOPED_TRACE(c.rate);
        LineNoise noise(c.rate, 3);
        std::array<size_t, 5> kinds{};
        PassAll(noise, c.chars, 8, &kinds);
        const double damaged = static_cast<double>(c.chars - kinds[0]);
        const double expected = c.rate * static_cast<double>(c.chars);
        // Ten standard deviations of the binomial: a generator that is off shows, chance does not.
        EXPECT_NEAR(damaged, expected, 10 * std::sqrt(expected * (1 - c.rate)) + 0.5);
        EXPECT_EQ(noise.Passed(), c.chars);
    }
}

TEST(LineNoise, OneSeedOneSequenceAndEachDirectionItsOwn) {
    LineNoise a(0.01, 42), b(0.01, 42), other(0.01, 43);
    const Bytes first = PassAll(a, 50000, 8);
    EXPECT_EQ(first, PassAll(b, 50000, 8));
    EXPECT_NE(first, PassAll(other, 50000, 8));
    EXPECT_NE(first.size() == 50000 ? Bytes{} : first, Bytes{}); // the noise did something

    phonesim::NoisyLine line(0.01, 42), again(0.01, 42);
    const Bytes toPc = PassAll(line.toPc, 50000, 8);
    EXPECT_NE(PassAll(line.toPhone, 50000, 8), toPc);
    // What went the other way meanwhile does not move a direction's sequence.
    EXPECT_EQ(PassAll(again.toPc, 50000, 8), toPc);
}

} // namespace
