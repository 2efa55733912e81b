// Several stations on one PC: four whole updates at once, each on its own port with its own
// phone, in directories of their own or all in one directory with one TMP. Every update must
// end exact, every trace file must be its own run's, whole, and the one update log they share
// must hold each run's line whole.
#include "phonesim_process.h"
#include "run_tavo.h"
#include "update_image.h"

#include "consoleformat/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::CountOf;
using testsupport::PhonesimProcess;
using testsupport::SwitchedOffPhone;
using namespace tavo_test;
namespace fs = std::filesystem;

constexpr int kStations = 4;
constexpr int kChipType = 3;
const char* kIni = "COM = 1\nLANGUAGE = ENGLISH\nTRACEMODUS = TO_FILE\nTRACEGROUP = 7\nTRACELEVEL = 3\n";

struct Station {
    fs::path dir;      // where the program runs
    fs::path program;  // the program it runs
    fs::path traceDir; // where its trace must go
    std::string image; // its image, in dir
    std::map<std::string, std::string> env;
    RunResult run;
};

std::string Image(int n) { return "S" + std::to_string(n) + ".XBI"; }
std::string SwTime(int n) { return "18:00:0" + std::to_string(n); }
// The phone's software date: after the update it keeps it (the image holds none there), and
// the switch-on test traces what it reads, so each trace names the phone it talked to.
std::string PhoneDate(int n) { return "0" + std::to_string(n) + ".02.99"; }

// The trace file a run announced, as a path of this host.
fs::path AnnouncedTrace(const std::string& out) {
    const std::string says = "trace-output will be written to file: ";
    const size_t at = out.find(says);
    if (at == std::string::npos) return {};
    const size_t from = at + says.size();
    std::string name = out.substr(from, out.find('\n', from) - from);
    std::replace(name.begin(), name.end(), '\\', '/');
    return fs::path(name).lexically_normal();
}

// Runs every station's update at once, each against its own phone, and checks each end: exit 0,
// the phone's flash equal to that station's image, and a trace file of its own with its run.
void RunStations(std::vector<Station>& stations, const fs::path& log) {
    std::vector<std::unique_ptr<PhonesimProcess>> phones;
    for (size_t i = 0; i < stations.size(); ++i) {
        phones.push_back(std::make_unique<PhonesimProcess>(SwitchedOffPhone({
            "chip-type = " + std::to_string(kChipType), "sw-date = " + PhoneDate(static_cast<int>(i) + 1)})));
        ASSERT_TRUE(phones.back()->Listening());
        stations[i].env["TAVO_COM1"] = phones.back()->Address();
        stations[i].env["NO_COLOR"] = "1";
        stations[i].env["TAVO_LOG"] = log.string();
    }
    std::vector<std::future<RunResult>> runs;
    for (Station& s : stations)
        runs.push_back(std::async(std::launch::async, [&s] {
            return tavo_test::RunProgram(s.program, {s.image, "/nocheck"}, s.dir, s.env, 180000);
        }));
    for (size_t i = 0; i < stations.size(); ++i) stations[i].run = runs[i].get();

    std::map<std::string, fs::path> traceOfImage;
    std::set<fs::path> traces, traceDirs;
    for (size_t i = 0; i < stations.size(); ++i) {
        const Station& s = stations[i];
        SCOPED_TRACE(s.image);
        ASSERT_EQ(s.run.status, 0) << s.run.out << s.run.err;
        phones[i]->WaitForEvent("\"event\":\"disconnect\"");
        const RunResult same = updateimage::CompareFlash(s.dir / s.image, phones[i]->Dump());
        EXPECT_EQ(same.status, 0) << same.out << same.err;

        const fs::path trace = AnnouncedTrace(s.run.out);
        EXPECT_EQ(trace.parent_path(), s.traceDir.lexically_normal()) << s.run.out;
        EXPECT_TRUE(traces.insert(trace).second) << trace << " announced twice";
        traceOfImage[s.image] = trace;
        traceDirs.insert(s.traceDir);
        const RunResult dump = tavo_test::RunProgram(BinDir() / "tracedump", {trace.string()}, s.dir);
        ASSERT_EQ(dump.status, 0) << dump.err;
        const std::string& text = dump.out;
        // One run, whole: its start, its end as the last record.
        const std::string end = "0101 [01] program ends with exit code: 0\n";
        EXPECT_EQ(CountOf(text, "run started"), 1) << text;
        EXPECT_EQ(CountOf(text, "program ends with exit code"), 1) << text;
        EXPECT_TRUE(text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
            << text;
        // Its image, its image's header, its phone; nothing of another station's.
        for (int n = 1; n <= kStations; ++n) {
            const bool mine = static_cast<size_t>(n) == i + 1;
            EXPECT_EQ(text.find("image path: \"" + Image(n) + "\"") != std::string::npos, mine) << Image(n) << text;
            EXPECT_EQ(text.find(SwTime(n)) != std::string::npos, mine) << SwTime(n) << "\n" << text;
            EXPECT_EQ(text.find("(software date): \"" + PhoneDate(n) + "\"") != std::string::npos, mine)
                << PhoneDate(n) << "\n" << text;
        }
    }
    size_t files = 0;
    for (const fs::path& d : traceDirs)
        for (const auto& e : fs::directory_iterator(d)) files += e.path().extension() == ".trc";
    EXPECT_EQ(files, stations.size());

    // The shared log: one whole line a run, each naming its own image and trace.
    const std::string text = tavo_test::ReadFile(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    size_t lines = 0;
    for (size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1, ++lines) {
        const std::string line = text.substr(from, nl - from);
        JsonValue record;
        ASSERT_TRUE(JsonParse(line, record)) << "a broken line: " << line;
        const JsonValue* image = record.Find("image.name");
        const JsonValue* trace = record.Find("trace");
        const JsonValue* code = record.Find("result.code");
        ASSERT_TRUE(image && trace && code) << line;
        ASSERT_EQ(traceOfImage.count(image->text), 1u) << line;
        EXPECT_EQ(fs::path(trace->text).lexically_normal(), traceOfImage[image->text]) << line;
        EXPECT_EQ(code->number, 0) << line;
        traceOfImage.erase(image->text); // each image once
    }
    EXPECT_EQ(lines, stations.size()) << text;
}

// Four stations, each in a directory of its own with its own copy of the program and no TMP:
// each trace goes beside its program.
TEST(Stations, FourAtOnceInDirectoriesOfTheirOwn) {
    Scratch work;
    std::vector<Station> stations(kStations);
    for (int n = 1; n <= kStations; ++n) {
        Station& s = stations[n - 1];
        s.dir = work.Dir() / ("station" + std::to_string(n));
        fs::create_directories(s.dir);
        s.program = s.dir / "tavo";
        fs::copy_file(BinDir() / "tavo", s.program);
        s.traceDir = s.dir;
        s.image = Image(n);
        ASSERT_EQ(updateimage::BuildImage(s.dir, s.image, kChipType, n, SwTime(n)).status, 0);
        WriteFile(s.dir / "TAVO.INI", kIni);
    }
    RunStations(stations, work.Dir() / "updates.jsonl");
}

// Four stations in one directory: one TAVO.INI, the four images side by side, one program and
// one TMP for every trace.
TEST(Stations, FourAtOnceInOneDirectoryWithOneTmp) {
    Scratch work;
    const fs::path tmp = work.Dir() / "tmp";
    fs::create_directories(tmp);
    WriteFile(work.Dir() / "TAVO.INI", kIni);
    std::vector<Station> stations(kStations);
    for (int n = 1; n <= kStations; ++n) {
        Station& s = stations[n - 1];
        s.dir = work.Dir();
        s.program = BinDir() / "tavo";
        s.traceDir = tmp;
        s.env["TMP"] = tmp.string();
        s.image = Image(n);
        ASSERT_EQ(updateimage::BuildImage(s.dir, s.image, kChipType, n, SwTime(n)).status, 0);
    }
    RunStations(stations, tmp / "updates.jsonl");
}

} // namespace
