// A soak on a noisy line: many whole updates of the real tavo against the real phonesim with
// --line-noise, per rate, each run with a seed of its own. Counts how many ended exact, failed
// cleanly, hung, and the false successes (exit 0 with a flash that is not the image).
#include "bench_cli.h"
#include "whole_update.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: bench_noise [--runs N] [--rates R,...] [--chips T,...] [--jobs J] [--seed S]\n"
    "                   [--time-scale X] [--timeout SECONDS] [--keep]\n"
    "Per rate (default 1e-5,1e-4,1e-3), N whole updates (default 200) of `tavo S.XBI /nocheck` against\n"
    "`phonesim --start off --pace --line-noise RATE --seed SEED`, the chip types taken in turn (default\n"
    "0,1,3,5: Tarn, HiTarn, E-Tarn, E-Tarn-Plus), run i of a rate with seed S + i (S default 1). The\n"
    "image: 3000 bytes of software in 47 records and the date stamp, two flash areas of one erase\n"
    "block each. J runs side by side (default 4). A run ends exact (exit 0, `xbitool compare` equal),\n"
    "failed cleanly (exit not 0), hung (no end within the time-out, default 300 s of wall time; the\n"
    "program is then sent ESC, as a technician would, and killed 20 s later; the status after ESC is\n"
    "shown) or as a false success (exit 0 and the flash not the image). TAVO_TIME_SCALE is set to X\n"
    "for tavo when given (the phone keeps real time). The work directory of every run that hung or\n"
    "succeeded falsely is kept and named (--keep keeps all). programs are looked for beside this one.\n"
    "Per rate one line of counts and the exit codes of the failures; the last line holds the ratios.\n";

struct Settings {
    int runs = 200;
    std::vector<std::string> rates{"1e-5", "1e-4", "1e-3"};
    std::vector<int> chips{0, 1, 3, 5};
    int jobs = 4;
    unsigned long seed = 1;
    std::string timeScale;
    int timeoutSeconds = 300;
    bool keep = false;
};

enum class End { Exact, Failed, Hung, FalseSuccess, Broken };

struct Run {
    std::string rate;
    int chip = 0;
    unsigned long seed = 0;
    std::string dir;
};

using bench::Spawn;
using bench::StatusOf;
using bench::Wait;

// The exit status, or -1 when the process had not ended within the time.
int WaitAtMost(pid_t pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return StatusOf(status);
        if (r < 0) return -2;
        usleep(20000);
    }
    return -1;
}

std::string Hex(unsigned long v) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%06lX", v);
    return t;
}

// The image of one chip type in dir/S<type>.XBI; false when xbitool refused it.
bool BuildImage(const std::string& bin, const std::string& dir, int chip) {
    const unsigned long base = chip == 3 ? 0x800000 : 0;
    char name[8];
    std::snprintf(name, sizeof name, "S%d", chip);
    std::string payload(3000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 13 + i / 256 + 1 + chip * 71);
    const std::string stem = dir + "/" + name;
    std::ofstream(stem + ".bin", std::ios::binary) << payload;
    std::ofstream(stem + ".desc")
        << "HeaderVersion = 100\nRequiredToolVersion = 191\nSwDate = 24.12.26\nSwTime = 18:00:00\n"
           "MobileName = MDL01\nSvn = 16\nChipType = "
        << chip << "\nSwType = 0\nSwSize = 0x000BB8\nStampAddress = " << Hex(base + 0x1FFF0)
        << "\nAsicType = 1\nWriteEnable = 4\nLocater = " << Hex(base) << " " << Hex(base + 0xFFFF)
        << "\nLocater = " << Hex(base + 0x10000) << " " << Hex(base + 0x1FFFF) << "\nPayload = " << name
        << ".bin\nLoadAddress = " << Hex(base) << "\n";
    return Wait(Spawn({bin + "xbitool", "build", stem + ".desc", stem + ".XBI"}, dir, stem + ".txt")) == 0;
}

// One whole update in run.dir; runs in a child process of its own. Writes "END STATUS" to
// run.dir/result.
void OneRun(const std::string& bin, const std::string& top, const Run& run, const Settings& s) {
    const std::string& d = run.dir;
    const std::string image = d + "/S.XBI";
    {
        // The program takes a DOS file name: the image goes beside it.
        std::ifstream in(top + "/S" + std::to_string(run.chip) + ".XBI", std::ios::binary);
        std::ofstream(image, std::ios::binary) << in.rdbuf();
    }
    std::ofstream(d + "/TAVO.INI") << "COM = 1\nLANGUAGE = ENGLISH\n";
    const std::string socket = d + "/phone.sock";
    const pid_t phone = Spawn({bin + "phonesim", "--listen", "unix:" + socket, "--start", "off", "--pace",
                               "--chip-type", std::to_string(run.chip), "--line-noise", run.rate, "--seed",
                               std::to_string(run.seed), "--events", d + "/events.jsonl", "--flash-dump",
                               d + "/flash.txt"},
                              d, d + "/phonesim.txt");
    for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) usleep(10000);
    std::vector<std::pair<std::string, std::string>> env{{"TAVO_COM1", "unix:" + socket}, {"TAVO_COM2", "none"},
                                                         {"TAVO_COM3", "none"}, {"TAVO_COM4", "none"},
                                                         {"TAVO_HOST", "dos"}, {"NO_COLOR", "1"}, {"TMP", d}};
    if (!s.timeScale.empty()) env.push_back({"TAVO_TIME_SCALE", s.timeScale});
    else unsetenv("TAVO_TIME_SCALE");
    int keys[2] = {-1, -1};
    if (pipe(keys) != 0) return;
    const pid_t tavo = Spawn({bin + "tavo", "S.XBI", "/nocheck"}, d, d + "/tavo.txt", env, keys[0]);
    close(keys[0]);
    int status = WaitAtMost(tavo, s.timeoutSeconds);
    int afterEscape = -1;
    if (status == -1) {
        // Hung. The waits the technician ends with ESC: does it end then?
        const char escape = 0x1B;
        if (write(keys[1], &escape, 1) != 1) std::perror("bench_noise: ESC");
        afterEscape = WaitAtMost(tavo, 20);
        if (afterEscape < 0) {
            kill(tavo, SIGKILL);
            waitpid(tavo, nullptr, 0);
        }
    }
    close(keys[1]);
    // The phone writes its dump once the program's cable is gone.
    for (int i = 0; i < 300 && waitpid(phone, nullptr, WNOHANG) == 0; ++i) usleep(10000);
    kill(phone, SIGTERM);
    waitpid(phone, nullptr, 0);
    End end = End::Failed;
    if (status == -1) end = End::Hung;
    else if (status < 0) end = End::Broken;
    else if (status == 0) {
        const int same = Wait(Spawn({bin + "xbitool", "compare", image, d + "/flash.txt"}, d, d + "/compare.txt"));
        end = same == 0 ? End::Exact : End::FalseSuccess;
    }
    std::ofstream(d + "/result") << static_cast<int>(end) << " " << status << " " << afterEscape << "\n";
}

void RemoveDir(const std::string& dir) {
    const std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bench_noise: could not remove %s\n", dir.c_str());
}

struct Tally {
    int exact = 0, failed = 0, hung = 0, falseSuccess = 0, broken = 0;
    std::map<int, int> codes;   // exit status of the failures
    std::map<int, int> escaped; // of the hung runs: exit status after ESC (-1: none)
    int Runs() const { return exact + failed + hung + falseSuccess + broken; }
};

template <typename T>
bool ListOf(const std::string& text, std::vector<T>& out) {
    out.clear();
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (item.empty()) return false;
        if constexpr (std::is_same_v<T, int>) {
            char* end = nullptr;
            const long v = std::strtol(item.c_str(), &end, 10);
            if (*end || v < 0 || v > 5) return false;
            out.push_back(static_cast<int>(v));
        } else {
            char* end = nullptr;
            const double v = std::strtod(item.c_str(), &end);
            if (*end || !(v >= 0 && v <= 1)) return false;
            out.push_back(item);
        }
    }
    return !out.empty();
}

bool Positive(const char* text, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end || v <= 0 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    const char* name = "bench_noise";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (bench::StandardOption(a, name, kUsage)) return 0;
        if (a == "--keep") {
            s.keep = true;
            continue;
        }
        if (a != "--runs" && a != "--rates" && a != "--chips" && a != "--jobs" && a != "--seed" && a != "--time-scale" &&
            a != "--timeout") {
            return bench::WrongOption(name, a);
        }
        if (i + 1 >= argc) return bench::WrongOption(name, a, true);
        const char* v = argv[++i];
        bool ok = true;
        if (a == "--runs") ok = Positive(v, s.runs);
        else if (a == "--jobs") ok = Positive(v, s.jobs);
        else if (a == "--timeout") ok = Positive(v, s.timeoutSeconds);
        else if (a == "--rates") ok = ListOf(v, s.rates);
        else if (a == "--chips") ok = ListOf(v, s.chips);
        else if (a == "--seed") {
            char* end = nullptr;
            s.seed = std::strtoul(v, &end, 10);
            ok = *v && !*end;
        } else if (a == "--time-scale") {
            char* end = nullptr;
            ok = std::strtod(v, &end) > 0 && !*end;
            s.timeScale = v;
        }
        if (!ok) {
            std::fprintf(stderr, "%s: bad value for %s: %s (%s --help)\n", name, a.c_str(), v, name);
            return 2;
        }
    }
    const std::string bin = bench::ProgramDir();
    char dirTemplate[] = "/tmp/tavo-noise-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::perror("bench_noise: mkdtemp");
        return 1;
    }
    const std::string top = dirTemplate;
    for (const int chip : s.chips) {
        if (!BuildImage(bin, top, chip)) {
            std::fprintf(stderr, "bench_noise: xbitool build failed for chip type %d (see %s)\n", chip, top.c_str());
            return 1;
        }
    }
    std::vector<Run> runs;
    for (const std::string& rate : s.rates) {
        for (int i = 0; i < s.runs; ++i) {
            Run r{rate, s.chips[static_cast<size_t>(i) % s.chips.size()], s.seed + static_cast<unsigned long>(i), ""};
            r.dir = top + "/r" + rate + "-" + std::to_string(i);
            runs.push_back(r);
        }
    }
    std::map<std::string, Tally> tallies;
    std::vector<std::string> kept;
    std::map<pid_t, size_t> busy;
    size_t next = 0, done = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto collect = [&](pid_t pid) {
        const Run& r = runs[busy[pid]];
        busy.erase(pid);
        int end = static_cast<int>(End::Broken), status = -3, afterEscape = -1;
        std::ifstream(r.dir + "/result") >> end >> status >> afterEscape;
        Tally& t = tallies[r.rate];
        bool keepIt = s.keep;
        switch (static_cast<End>(end)) {
        case End::Exact: ++t.exact; break;
        case End::Failed: ++t.failed; ++t.codes[status]; break;
        case End::Hung:
            ++t.hung;
            ++t.escaped[afterEscape];
            keepIt = true;
            break;
        case End::FalseSuccess: ++t.falseSuccess; keepIt = true; break;
        case End::Broken: ++t.broken; keepIt = true; break;
        }
        if (keepIt) {
            const char* what = end == static_cast<int>(End::FalseSuccess) ? "false success"
                               : end == static_cast<int>(End::Hung)       ? "hung"
                               : end == static_cast<int>(End::Broken)     ? "not run"
                                                                          : "kept";
            kept.push_back(std::string(what) + ": rate " + r.rate + ", chip type " + std::to_string(r.chip) + ", seed " +
                           std::to_string(r.seed) + ": " + r.dir);
        } else {
            RemoveDir(r.dir);
        }
        ++done;
        if (done % 50 == 0) {
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::fprintf(stderr, "bench_noise: %zu of %zu runs, %.0f s\n", done, runs.size(), wall);
        }
    };
    while (done < runs.size()) {
        while (next < runs.size() && busy.size() < static_cast<size_t>(s.jobs)) {
            const Run& r = runs[next];
            mkdir(r.dir.c_str(), 0755);
            const pid_t pid = fork();
            if (pid == 0) {
                OneRun(bin, top, r, s);
                _exit(0);
            }
            if (pid < 0) {
                std::perror("bench_noise: fork");
                return 1;
            }
            busy[pid] = next++;
        }
        const pid_t pid = waitpid(-1, nullptr, 0);
        if (pid > 0 && busy.count(pid)) collect(pid);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string chips;
    for (const int c : s.chips) chips += (chips.empty() ? "" : ",") + std::to_string(c);
    std::printf("%d whole updates per rate, chip types %s in turn, seeds %lu to %lu, %d side by side, %.0f s\n", s.runs,
                chips.c_str(), s.seed, s.seed + static_cast<unsigned long>(s.runs) - 1, s.jobs, wall);
    std::string ratios = "ratios:";
    int falseSuccesses = 0;
    for (const std::string& rate : s.rates) {
        const Tally& t = tallies[rate];
        std::string codes;
        char item[48];
        for (const auto& [code, n] : t.codes) {
            std::snprintf(item, sizeof item, " %dx%d", code, n);
            codes += item;
        }
        if (!t.escaped.empty()) codes += "; hung, after ESC:";
        for (const auto& [code, n] : t.escaped) {
            if (code < 0) std::snprintf(item, sizeof item, " no end x%d", n);
            else std::snprintf(item, sizeof item, " %dx%d", code, n);
            codes += item;
        }
        std::printf("rate %s: %d runs: %d exact, %d failed cleanly, %d hung, %d false successes%s%s%s\n", rate.c_str(),
                    t.Runs(), t.exact, t.failed, t.hung, t.falseSuccess, t.broken ? ", not run: " : "",
                    t.broken ? std::to_string(t.broken).c_str() : "", codes.empty() ? "" : (" (exit:" + codes + ")").c_str());
        char part[96];
        std::snprintf(part, sizeof part, " exact@%s %.3f", rate.c_str(), t.Runs() ? double(t.exact) / t.Runs() : 0.0);
        ratios += part;
        falseSuccesses += t.falseSuccess;
    }
    for (const std::string& k : kept) std::printf("%s\n", k.c_str());
    std::printf("%s false-successes %d\n", ratios.c_str(), falseSuccesses);
    if (kept.empty()) RemoveDir(top);
    return falseSuccesses ? 1 : 0;
}
