// The phone's options: scenario lines and their errors.
#include "phonesim_fixture.h"

#include <fstream>

namespace {

using namespace phonesimtest;

TEST(PhonesimOptions, ScenarioLinesAndErrors) {
    const testsupport::ScratchDir dir("phonesim-opt");
    const std::string path = dir.File("s.txt");
    {
        // The inner scope closes the stream, so the text is on file before LoadScenario reads it.
        std::ofstream f(path);
        f << "# a HiTarn phone\nchip = hitarn\n  voltage=3300  \nnak = mi:0x21@2*4\nflash-chips = 0001:00a4 0089:0018\n";
    }
    phonesim::Options o;
    std::string error;
    EXPECT_TRUE(phonesim::LoadScenario(o, path, error)) << error;
    EXPECT_EQ(o.chip, phonesim::Chip::HiTarn);
    // No line sets the chip type; it follows from chip = hitarn.
    EXPECT_EQ(o.chipType, 1);
    EXPECT_EQ(o.voltageMv, 3300);
    ASSERT_EQ(o.faults.size(), 1u);
    EXPECT_EQ(o.faults[0].kind, phonesim::FaultKind::Nak);
    // mi:0x21@2*4 splits into the point 0x21, its second occurrence and four uses.
    EXPECT_EQ(o.faults[0].at.kind, phonesim::FaultPoint::Mi);
    EXPECT_EQ(o.faults[0].at.number, 0x21u);
    EXPECT_EQ(o.faults[0].at.occurrence, 2u);
    EXPECT_EQ(o.faults[0].count, 4u);
    ASSERT_EQ(o.flashChips.size(), 2u);
    // Chip ids are hexadecimal without a prefix: 00a4 gives 0xA4.
    EXPECT_EQ(o.flashChips[0].device, 0xA4);
    {
        std::ofstream f(path);
        f << "chip = tarn\nvoltage = lots\n";
    }
    EXPECT_FALSE(phonesim::LoadScenario(o, path, error));
    // The bad voltage is on the second line, and the error must say so.
    EXPECT_NE(error.find(":2:"), std::string::npos) << error;
    // Numbers and occurrences start at 1, an MI fits one byte, a frame needs its number, and
    // unknown kinds or link commands are refused.
    for (const char* bad : {"frame:0", "mi:0x100", "area:3", "frame", "link:switch-off", "link:ping@0"}) {
        phonesim::FaultPoint p;
        EXPECT_FALSE(phonesim::ParseFaultPoint(bad, p)) << bad;
    }
    phonesim::FaultPoint link;
    ASSERT_TRUE(phonesim::ParseFaultPoint("link:repeat-off@3", link));
    EXPECT_EQ(link.kind, phonesim::FaultPoint::Link);
    EXPECT_EQ(link.number, static_cast<uint32_t>(phonesim::Command::RepeatOff));
    EXPECT_EQ(link.occurrence, 3u);

    // The noisy line and the stray character: values taken, and values refused.
    phonesim::Options n;
    for (const auto& [k, v] : KeyValues{{"line-noise", "1e-4"}, {"seed", "77"}, {"stray", "mi:0x53"},
                                        {"stray", "record:2 0x41"}, {"late", "link:date 900"}}) {
        EXPECT_TRUE(phonesim::ApplyOption(n, k, v, error)) << k << " = " << v << ": " << error;
    }
    EXPECT_DOUBLE_EQ(n.lineNoise, 1e-4);
    EXPECT_EQ(n.seed, 77u);
    ASSERT_EQ(n.faults.size(), 3u);
    // A stray fault without a byte of its own takes 0x3F.
    EXPECT_EQ(n.faults[0].data, std::vector<uint8_t>{0x3F});
    EXPECT_EQ(n.faults[1].data, std::vector<uint8_t>{0x41});
    EXPECT_EQ(n.faults[2].ms, 900u);
    // Noise is a rate from 0 to 1 and a seed is not negative. A stray takes at most one byte, and
    // nak and error refuse a link point although late accepts one.
    for (const auto& [k, v] : KeyValues{{"line-noise", "1.5"}, {"line-noise", "-0.1"}, {"line-noise", "often"},
                                        {"line-noise", ""}, {"seed", "-3"}, {"stray", "mi:0x53 0x41 0x42"},
                                        {"stray", "mi:0x53 0x100"}, {"nak", "link:ping"}, {"error", "link:ping 0x10"}}) {
        EXPECT_FALSE(phonesim::ApplyOption(n, k, v, error)) << k << " = " << v;
    }
}

} // namespace
