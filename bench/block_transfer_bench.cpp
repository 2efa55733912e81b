// How fast the block protocol moves records to the phone simulator, each figure a ratio taken
// in this one run (the machines are shared, absolute times are not comparable between runs):
//
//   P1  paced simwire, 115200 8E1: transfer time / line time of what crossed (frames and ACKs)
//   P2  the same at 406000 baud, the fast card's clock
//   P3  P1 with 1 ms added each way to every message (a USB-serial adapter): line time / transfer
//   P4  CPU time of this process / wall time during P1
//   P6  unpaced simwire: frames per second, and CPU time per frame
#include "bench_cli.h"
#include "helpers.h"
#include "phonesim_process.h"
#include "sendrec/sendrec.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "simwire/simwire.h"
#include "vpc/vpc.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Compares the block protocol's transfer times with computed line times, using phonesim processes
// as the far end. The parent starts one phone for each wanted transfer and puts its socket into
// the environment, then forks. The child boots the virtual PC, builds one image, sends it through
// each used port in turn and turns wall and processor time into ratios. The parent waits, stops
// the phones and passes the exit status on. The environment must be complete before that fork,
// since the child inherits a copy of it.
constexpr uint32_t kBaseAddress = 0x010000;

const char kUsage[] =
    "usage: bench_block_transfer [--records N] [--only P1,P2,P3,P4,P6] [--phonesim PATH] [--events DIR]\n"
    "Sends N data records of 64 bytes (default 4096, 256 KiB) to phonesim with the block protocol\n"
    "and prints, measured side by side in this run:\n"
    "  P1  paced 115200 8E1: transfer time / line time of the frames and ACKs (goal 1.000 to 1.01)\n"
    "  P2  paced 406000 8E1, the fast card's clock: the same ratio (goal <= 1.05)\n"
    "  P3  paced 115200 8E1 with 1 ms latency each way: line time / transfer (goal 0.77, stop-and-wait)\n"
    "  P4  CPU time / wall time of this process during P1 (goal <= 0.02)\n"
    "  P6  unpaced: frames per second and CPU time per frame (goal >= 50000, <= 10 us)\n"
    "The last line holds the ratios. phonesim is looked for beside this program; --events DIR\n"
    "keeps each phone's event log there.\n";

// Each record is 69 bytes: a 3-byte address with the high byte first, the length 64, 64 data bytes
// and the XOR of all 68 before it. Record 1 starts 01 00 40 40, and 4096 records give 282,624
// bytes. The highest count main accepts, 65535, ends with address 0x40FF80, which still fits three
// bytes.
std::vector<uint8_t> MakeImage(int records) {
    std::vector<uint8_t> image;
    for (int i = 0; i < records; ++i) {
        const uint32_t a = kBaseAddress + 64u * static_cast<uint32_t>(i);
        std::vector<uint8_t> r = {static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
                                  static_cast<uint8_t>(a), 64};
        for (int k = 0; k < 64; ++k) r.push_back(static_cast<uint8_t>(i * 31 + k));
        uint8_t check = 0;
        for (uint8_t x : r) check ^= x;
        r.push_back(check);
        image.insert(image.end(), r.begin(), r.end());
    }
    return image;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string g_eventsDir; // --events DIR: each phone's event log goes there

// The phone of one measurement, its update software running at the rate, listening on
// dir/name, its event log kept only when --events says where.
std::unique_ptr<testsupport::PhonesimProcess> StartPhone(const std::string& phonesim, const std::string& dir,
                                                         const std::string& name, uint32_t rate, bool paced) {
    testsupport::PhonesimProcess::Options o;
    o.program = phonesim;
    o.dir = dir;
    o.socket = name;
    o.events = g_eventsDir.empty() ? "" : g_eventsDir + "/" + name + ".jsonl";
    o.dump = "";
    o.args = {"--start", "tsw", "--rate", std::to_string(rate), "--framing", "8E1", "--old-software", "no"};
    if (paced) o.args.push_back("--pace");
    return std::make_unique<testsupport::PhonesimProcess>(o);
}

struct Run {
    bool done = false;
    double wall = 0, cpu = 0;
    uint16_t result = 0;
};

// Opening the port and setting the mode come before the clocks start, and closing comes after they
// stop, so only daten_senden is measured. Processor time is read outside the two wall-clock
// readings, so its span slightly encloses theirs.
Run Transfer(uint16_t port, bool fastClock, const std::vector<uint8_t>& image, int records) {
    ComOpen(port, 1, kFramingEven, fastClock ? 1 : 0);
    ComSetRts(port, 1);
    SetTransferMode(kTransferMobileSoftware);
    Run run;
    run.done = true;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    run.result = daten_senden(port, image.data(), static_cast<uint32_t>(image.size()),
                              static_cast<uint32_t>(records), kDisplayNone);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpu = CpuSeconds() - cpu0;
    SetTransferMode(kTransferNone);
    ComClose(port);
    return run;
}

// Frames one way, one ACK per frame the other.
double LineSeconds(uint32_t baud, size_t frameBytes, int records) {
    const simwire::Line line{baud, 8, 'E', 1};
    // 8E1 puts 11 bits on the line for each byte: start, 8 data, parity and stop. For 4096 records
    // that is 282,624 + 4096 = 286,720 characters, about 27.4 s at 115200 baud and 7.8 s at
    // 406000.
    return static_cast<double>(frameBytes + static_cast<size_t>(records)) *
           static_cast<double>(simwire::CharNanos(line)) / 1e9;
}

bool Wanted(const std::string& only, const char* id) {
    if (only.empty()) return true;
    // Commas around both the list and the id make the search match whole entries: p1,p4 becomes
    // ,P1,P4, and contains ,P4, while an entry P10 does not match P1. Only the list is raised to
    // capitals, so ids must be passed in capitals.
    std::string list = "," + only + ",";
    for (char& c : list) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return list.find(std::string(",") + id + ",") != std::string::npos;
}

} // namespace

int main(int argc, char** argv) {
    std::string phonesim, only;
    int records = 4096;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (bench::StandardOption(a, "bench_block_transfer", kUsage)) return 0;
        if (a == "--records" && i + 1 < argc) {
            records = std::atoi(argv[++i]);
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--events" && i + 1 < argc) {
            g_eventsDir = argv[++i];
        } else if (a == "--phonesim" && i + 1 < argc) {
            phonesim = argv[++i];
        } else {
            return bench::WrongOption("bench_block_transfer", a, a.rfind("--", 0) == 0 && i + 1 >= argc);
        }
    }
    if (records < 1 || records > 65535) {
        std::fputs("bench_block_transfer: --records takes 1 to 65535\n", stderr);
        return 2;
    }
    if (phonesim.empty()) phonesim = (testsupport::BinDir() / "phonesim").string();
    char dir[] = "/tmp/tavo-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("bench_block_transfer: mkdtemp");
        return 1;
    }
    const std::string base = dir;
    const bool p1 = Wanted(only, "P1") || Wanted(only, "P4"), p2 = Wanted(only, "P2"), p3 = Wanted(only, "P3"),
               p6 = Wanted(only, "P6");

    // One port for each measurement: COM1 and COM3 share an IRQ and a receive channel, so the
    // transfers run one after the other.
    std::unique_ptr<testsupport::PhonesimProcess> phones[4];
    const char* variables[4] = {"TAVO_COM1", "TAVO_COM2", "TAVO_COM3", "TAVO_COM4"};
    const bool used[4] = {p1, p2, p3, p6};
    const uint32_t rates[4] = {115200, 406000, 115200, 115200};
    const char* suffix[4] = {",pace", ",pace", ",pace,latency=1", ""};
    for (int i = 0; i < 4; ++i) {
        if (!used[i]) {
            setenv(variables[i], "none", 1);
            continue;
        }
        phones[i] = StartPhone(phonesim, base, "phone" + std::to_string(i + 1), rates[i], i != 3);
        setenv(variables[i], (phones[i]->Address() + suffix[i]).c_str(), 1);
    }
    // The measuring runs in a child, so that the phones are stopped only once it has ended and
    // put its cables down (a phone that loses its PC ends by itself).
    const pid_t child = fork();
    if (child != 0) {
        int status = 1;
        if (child > 0) waitpid(child, &status, 0);
        for (auto& p : phones) p.reset();
        rmdir(base.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    vpc::Boot(argc, argv);
    TimerCalibrate();

    const std::vector<uint8_t> image = MakeImage(records);
    Run runs[4];
    for (int i = 0; i < 4; ++i) {
        if (used[i]) runs[i] = Transfer(static_cast<uint16_t>(i), i == 1, image, records);
    }
    bool failed = false;
    for (int i = 0; i < 4; ++i) {
        if (runs[i].done && runs[i].result != kSendOk) {
            std::fprintf(stderr, "bench_block_transfer: transfer on COM%d failed with %u\n", i + 1, runs[i].result);
            failed = true;
        }
    }
    if (failed) vpc::Exit(1);

    std::printf("records: %d (%zu bytes of frames, %d ACKs)\n", records, image.size(), records);
    std::string ratios = "ratios:";
    char text[160];
    auto add = [&](const char* fmt, double value) {
        std::snprintf(text, sizeof text, fmt, value);
        ratios += text;
    };
    if (runs[0].done) {
        const double line = LineSeconds(115200, image.size(), records);
        std::printf("P1 paced 115200 8E1: transfer %.3f s, line time %.3f s, ratio %.3f (goal 1.000 to 1.01)\n",
                    runs[0].wall, line, runs[0].wall / line);
        std::printf("P4 CPU during P1: %.3f s of %.3f s, ratio %.3f (goal <= 0.02)\n", runs[0].cpu, runs[0].wall,
                    runs[0].cpu / runs[0].wall);
        add(" P1 %.3f", runs[0].wall / line);
        add(" P4 %.3f", runs[0].cpu / runs[0].wall);
    }
    if (runs[1].done) {
        const double line = LineSeconds(406000, image.size(), records);
        std::printf("P2 paced 406000 8E1: transfer %.3f s, line time %.3f s, ratio %.3f (goal <= 1.05)\n",
                    runs[1].wall, line, runs[1].wall / line);
        add(" P2 %.3f", runs[1].wall / line);
    }
    if (runs[2].done) {
        const double line = LineSeconds(115200, image.size(), records);
        std::printf("P3 paced 115200 8E1, 1 ms latency each way: transfer %.3f s, line time %.3f s, "
                    "speed %.3f of the line's (goal 0.77, the bound of stop-and-wait)\n",
                    runs[2].wall, line, line / runs[2].wall);
        add(" P3 %.3f", line / runs[2].wall);
    }
    if (runs[3].done) {
        const double fps = records / runs[3].wall;
        std::printf("P6 unpaced: %.0f frames/s, CPU %.1f us per frame (%.3f s wall, %.3f s CPU) (goal >= 50000, <= 10 us)\n",
                    fps, runs[3].cpu / records * 1e6, runs[3].wall, runs[3].cpu);
        add(" P6 %.0f frames/s", fps);
        add(" %.1f us CPU/frame", runs[3].cpu / records * 1e6);
    }
    std::printf("%s\n", ratios.c_str());
    vpc::Exit(0);
}
