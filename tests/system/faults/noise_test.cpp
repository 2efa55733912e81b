// A short soak on a noisy line: whole updates of each chip generation against a phone whose
// line damages characters at random (a flipped bit, a lost, a doubled or a stray character),
// with fixed seeds. A run may fail, but only cleanly: it ends (no hang), and it never ends 0
// unless the phone's flash holds exactly the image. The long soak is bench_noise.
#include "phonesim_process.h"
#include "run_tavo.h"
#include "update_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::PhonesimProcess;
using testsupport::SwitchedOffPhone;
using namespace tavo_test;

struct Soak {
    int chipType;
    const char* rate;
    unsigned seed;
};

void PrintTo(const Soak& s, std::ostream* os) { *os << "chip type " << s.chipType << ", " << s.rate << ", seed " << s.seed; }

class NoisyLine : public ::testing::TestWithParam<Soak> {};

TEST_P(NoisyLine, EndsExactOrFailsCleanly) {
    const Soak& s = GetParam();
    Scratch work;
    const RunResult built = updateimage::BuildImage(work.Dir(), "S.XBI", s.chipType, s.seed, "18:00:00", 2);
    ASSERT_EQ(built.status, 0) << built.err;
    PhonesimProcess phone(SwitchedOffPhone({"chip-type = " + std::to_string(s.chipType), "pace = yes",
                                            std::string("line-noise = ") + s.rate, "seed = " + std::to_string(s.seed)}));
    ASSERT_TRUE(phone.Listening());
    WriteFile(work.Dir() / "TAVO.INI", "COM = 1\nLANGUAGE = ENGLISH\n");
    // The Tarn boot waits for each prompt until one comes or ESC is pressed: a boot block that
    // lost a character leaves the phone's ROM waiting for its end and the PC for the prompt. The
    // technician presses ESC after a minute and more, when every undisturbed run has ended.
    const RunResult r = RunProgram(tavo_test::BinDir() / "tavo", {"S.XBI", "/nocheck"}, work.Dir(),
                                   {{"TAVO_COM1", phone.Address()}, {"NO_COLOR", "1"}}, 240000, "\x1b", 75000);
    ASSERT_NE(r.status, -1) << "the run did not end (hang)\n" << r.out;
    phone.WaitForEvent("\"event\":\"disconnect\"");
    const std::vector<std::string> damages = phone.EventLines("\"event\":\"noise\"");
    std::string log;
    for (const std::string& d : damages) log += d + "\n";
    if (r.status == 0) {
        const RunResult same = updateimage::CompareFlash(work.Dir() / "S.XBI", phone.Dump());
        EXPECT_EQ(same.status, 0) << "false success: exit 0 but " << same.out << same.err << "\nthe noise:\n"
                                  << log << r.out;
    }
    RecordProperty("exit", r.status);
    RecordProperty("damages", static_cast<int>(damages.size()));
}

std::vector<Soak> Soaks() {
    std::vector<Soak> soaks;
    for (const int chipType : {0, 1, 3, 5}) {
        for (const unsigned seed : {1u, 2u}) soaks.push_back({chipType, "1e-4", seed});
        soaks.push_back({chipType, "1e-3", 1u});
    }
    return soaks;
}

INSTANTIATE_TEST_SUITE_P(Soak, NoisyLine, ::testing::ValuesIn(Soaks()), [](const auto& p) {
    std::string rate = p.param.rate;
    for (char& c : rate) c = c == '-' ? 'm' : c;
    return "Chip" + std::to_string(p.param.chipType) + "_" + rate + "_Seed" + std::to_string(p.param.seed);
});

} // namespace
