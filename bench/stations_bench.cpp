// Stations: several technicians' updates on one PC at once, each `tavo` against its own phone
// on its own paced cable. How close each stays to its line time while the others run, and what
// all the `tavo` processes together cost the PC.
#include "bench_cli.h"
#include "whole_update.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: bench_stations [--stations LIST] [--kib N] [--keep]\n"
    "P8: for each N of LIST (default 1,4,16), N paced whole updates at once, each `tavo S25\n"
    "/nocheck` against its own `phonesim --start off --pace` on its own paced simwire cable, as\n"
    "bench_whole_update runs one (boot at 57600, update at 115200 8E1, N KiB of mobile software,\n"
    "default 1024). Prints per N the worst wall time / line time of the stations (line time as\n"
    "bench_whole_update counts it), the CPU time of all the tavo processes / wall time of the\n"
    "batch (cores), and whether every update is exact (exit status 0 and `xbitool compare` equal).\n"
    "Goal at 16: worst <= 1.03, <= 0.5 of a core, all exact. programs are looked for beside this\n"
    "one; --keep leaves the work directory. The last line holds the ratios.\n";

using Clock = std::chrono::steady_clock;

struct Station {
    std::string dir;
    std::unique_ptr<testsupport::PhonesimProcess> phone;
    std::unique_ptr<testsupport::Process> tavo;
    Clock::time_point start, end;
    int status = -1;
    bool exact = false;
};

struct Batch {
    double worst = 0;
    int worstStation = 0;
    double cpu = 0, wall = 0;
    int exact = 0;
};

Batch RunBatch(const std::string& bin, const std::string& base, int count) {
    std::vector<Station> stations(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Station& s = stations[static_cast<size_t>(i)];
        s.dir = base + "/n" + std::to_string(count) + "-" + std::to_string(i + 1);
        std::filesystem::create_directories(s.dir);
        for (const char* file : {"TAVO.INI", "S25.XBI"})
            std::filesystem::copy_file(base + "/" + file, s.dir + "/" + file);
        s.phone = std::make_unique<testsupport::PhonesimProcess>(bench::UpdatePhone(s.dir));
    }
    for (Station& s : stations) {
        testsupport::Process::Options o;
        o.workDir = s.dir;
        o.output = s.dir + "/tavo.txt";
        o.mergeErrors = true;
        o.env = {{"TAVO_COM1", s.phone->Address() + ",pace"},
                 {"TAVO_COM2", "none"},
                 {"TAVO_COM3", "none"},
                 {"TAVO_COM4", "none"},
                 {"TAVO_HOST", "dos"},
                 {"NO_COLOR", "1"},
                 {"TMP", s.dir},
                 {"TAVO_LOG", s.dir + "/updates.jsonl"}, // the bench's runs stay out of the user's log
                 {"TAVO_TIME_SCALE", ""}};
        s.start = Clock::now();
        s.tavo = std::make_unique<testsupport::Process>(std::vector<std::string>{bin + "tavo", "S25", "/nocheck"}, o);
    }
    // Each run's end as it comes, whichever station finishes first.
    for (size_t left = stations.size(); left > 0;) {
        for (Station& s : stations) {
            if (s.status >= 0 || s.tavo->Running()) continue;
            s.end = Clock::now();
            s.status = s.tavo->Wait();
            if (s.status < 0) s.status = 255;
            --left;
        }
        if (left > 0) usleep(2000);
    }
    Batch batch;
    Clock::time_point first = stations.front().start, last = stations.front().end;
    for (int i = 0; i < count; ++i) {
        Station& s = stations[static_cast<size_t>(i)];
        s.phone->Stop(3000); // the phone ends by itself once the program's cable is gone
        const int compare =
            testsupport::RunToFile({bin + "xbitool", "compare", s.dir + "/S25.XBI", s.phone->Dump()}, s.dir,
                                   s.dir + "/compare.txt");
        s.exact = s.status == 0 && compare == 0;
        const bench::LineCount c = bench::LineTimeFromEvents(s.phone->Events());
        const double wall = std::chrono::duration<double>(s.end - s.start).count();
        const double ratio = c.lineSeconds > 0 ? wall / c.lineSeconds : 0;
        if (!s.exact)
            std::fprintf(stderr, "bench_stations: station %d of %d: tavo ended with %d, xbitool compare with %d (see %s)\n",
                         i + 1, count, s.status, compare, s.dir.c_str());
        if (ratio > batch.worst) {
            batch.worst = ratio;
            batch.worstStation = i + 1;
        }
        batch.cpu += s.tavo->CpuSeconds();
        batch.exact += s.exact ? 1 : 0;
        first = std::min(first, s.start);
        last = std::max(last, s.end);
    }
    batch.wall = std::chrono::duration<double>(last - first).count();
    return batch;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts = {1, 4, 16};
    long kib = 1024;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (bench::StandardOption(a, "bench_stations", kUsage)) return 0;
        if (a == "--keep") {
            keep = true;
        } else if (a == "--stations" && i + 1 < argc) {
            counts.clear();
            std::string list = argv[++i];
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                const int n = std::atoi(list.substr(at, comma - at).c_str());
                if (n < 1 || n > 64) {
                    std::fputs("bench_stations: --stations takes numbers from 1 to 64, separated by commas\n", stderr);
                    return 2;
                }
                counts.push_back(n);
                at = comma + 1;
            }
        } else if (a == "--kib" && i + 1 < argc) {
            kib = std::atol(argv[++i]);
            if (kib < 1 || kib > 1536) {
                std::fputs("bench_stations: --kib takes 1 to 1536\n", stderr);
                return 2;
            }
        } else {
            return bench::WrongOption("bench_stations", a, a.rfind("--", 0) == 0 && i + 1 >= argc);
        }
    }
    const std::string bin = bench::ProgramDir();
    std::string base;
    if (!bench::MakeUpdateDir("bench_stations", bin, static_cast<size_t>(kib) * 1024, base)) return 1;
    std::string ratios = "ratios: P8";
    bool allExact = true;
    for (int n : counts) {
        const Batch b = RunBatch(bin, base, n);
        std::printf("%2d at once: worst wall / line time %.3f (station %d), tavo CPU %.2f s in %.2f s: %.3f of a core, "
                    "exact %d of %d\n",
                    n, b.worst, b.worstStation, b.cpu, b.wall, b.wall > 0 ? b.cpu / b.wall : 0.0, b.exact, n);
        std::fflush(stdout);
        char text[128];
        std::snprintf(text, sizeof text, " N=%d %.3f %.3f %s", n, b.worst, b.wall > 0 ? b.cpu / b.wall : 0.0,
                      b.exact == n ? "exact" : "NOT-EXACT");
        ratios += text;
        allExact = allExact && b.exact == n;
    }
    std::printf("%s\n", ratios.c_str());
    if (keep) {
        std::printf("kept: %s\n", base.c_str());
    } else {
        std::filesystem::remove_all(base);
    }
    return allExact ? 0 : 1;
}
