// The fault matrix: every cell of cases.txt is one whole run of the real program against the
// real phone simulator with one fault (or none). A run either ends 0 with the flash holding
// exactly the image's records and the date stamp, or it ends with the cell's exit code.
#include "phonesim_process.h"
#include "run_tavo.h"
#include "update_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::PhonesimProcess;
using testsupport::SwitchedOffPhone;
using namespace tavo_test;
namespace fs = std::filesystem;

struct Cell {
    std::string name;
    int chipType = 3;
    bool checks = false;              // the normal-mode checks before the boot (no /nocheck)
    std::vector<std::string> phone;   // phonesim scenario lines
    std::vector<int> exitStatus;      // what the shell sees: one, or each that is sound ("0 or 250")
    std::string exitText;             // as the cell gives it
    std::string message;              // a text stdout or stderr holds; empty: none asked
    std::string keys;                 // what the technician types (ESC for the escape key)
    int keysAfterMs = 0;              // typed that long after the start; 0: waiting from the start
    int areas = 1;                    // flash areas of the image: 1, or 2 ("areas=2")
    int line = 0;                     // in cases.txt
};

void PrintTo(const Cell& c, std::ostream* os) { *os << c.name << " (cases.txt:" << c.line << ")"; }

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> Split(const std::string& s, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, by)) parts.push_back(Trim(part));
    if (!s.empty() && s.back() == by) parts.emplace_back();
    return parts;
}

// name | chip type | nocheck or checks | phone lines separated by ; | exit status | message | keys
// | image
std::vector<Cell> LoadCells() {
    std::vector<Cell> cells;
    std::ifstream in(FAULT_CASES);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (Trim(line).empty() || Trim(line)[0] == '#') continue;
        const std::vector<std::string> f = Split(line, '|');
        if (f.size() < 5) {
            cells.push_back({.name = "BadLine" + std::to_string(number), .chipType = -1, .message = line, .line = number});
            continue;
        }
        Cell c;
        c.name = f[0];
        c.chipType = std::stoi(f[1]);
        c.checks = f[2] == "checks";
        for (const std::string& key : Split(f[3], ';'))
            if (!key.empty()) c.phone.push_back(key);
        c.exitText = f[4];
        for (size_t at = 0; at != std::string::npos;) { // "0 or 250": a race the phone cannot order
            const size_t next = f[4].find(" or ", at);
            c.exitStatus.push_back(std::stoi(f[4].substr(at, next - at)));
            at = next == std::string::npos ? next : next + 4;
        }
        if (f.size() > 5) c.message = f[5];
        std::string keys = f.size() > 6 ? f[6] : "";
        if (!keys.empty() && keys[0] == '+') { // +SECONDS KEYS
            size_t used = 0;
            c.keysAfterMs = std::stoi(keys.substr(1), &used) * 1000;
            keys = Trim(keys.substr(1 + used));
        }
        for (size_t at = 0; at < keys.size();) {
            const bool escape = keys.compare(at, 3, "ESC") == 0;
            c.keys += escape ? '\x1b' : keys[at];
            at += escape ? 3 : 1;
        }
        if (f.size() > 7 && !f[7].empty()) {
            if (f[7] != "areas=2") {
                cells.push_back({.name = "BadLine" + std::to_string(number), .chipType = -1, .message = line, .line = number});
                continue;
            }
            c.areas = 2;
        }
        c.line = number;
        cells.push_back(c);
    }
    return cells;
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrix, EndsExactOrWithItsExitCode) {
    const Cell& c = GetParam();
    ASSERT_GE(c.chipType, 0) << "cases.txt:" << c.line << " is not a cell: " << c.message;
    Scratch work;
    const RunResult built = updateimage::BuildImage(work.Dir(), "S.XBI", c.chipType, 0, "18:00:00", c.areas);
    ASSERT_EQ(built.status, 0) << built.err;

    std::vector<std::string> scenario{"chip-type = " + std::to_string(c.chipType)};
    if (c.checks) scenario.insert(scenario.end(), {"start = normal", "sw-date = 01.02.26"});
    scenario.insert(scenario.end(), c.phone.begin(), c.phone.end());
    PhonesimProcess phone(SwitchedOffPhone(scenario));
    ASSERT_TRUE(phone.Listening());

    WriteFile(work.Dir() / "TAVO.INI", "COM = 1\nLANGUAGE = ENGLISH\n");
    std::vector<std::string> args{"S.XBI"};
    if (!c.checks) args.push_back("/nocheck");
    const RunResult r = RunProgram(tavo_test::BinDir() / "tavo", args, work.Dir(),
                                   {{"TAVO_COM1", phone.Address()}, {"NO_COLOR", "1"}}, 120000, c.keys, c.keysAfterMs);
    ASSERT_NE(r.status, -1) << "the run did not end (hang)\n" << r.out;

    // The flash dump is written at the end of the connection: wait for the phone to see it.
    phone.WaitForEvent("\"event\":\"disconnect\"");
    if (r.status == 0) {
        const RunResult same = updateimage::CompareFlash(work.Dir() / "S.XBI", phone.Dump());
        ASSERT_EQ(same.status, 0) << "false success: exit 0 but " << same.out << same.err << "\n" << r.out;
    }
    EXPECT_NE(std::find(c.exitStatus.begin(), c.exitStatus.end(), r.status), c.exitStatus.end())
        << "exit status " << r.status << ", the cell says " << c.exitText << "\n" << r.out << r.err;
    if (!c.message.empty()) {
        // The full code of a status that cannot hold it is said on stderr.
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.message << "\n" << r.out << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(LoadCells()),
                         [](const auto& p) { return p.param.name; });

} // namespace
