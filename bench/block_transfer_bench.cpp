// How fast the block protocol moves an image to the phone: over a paced cable against the
// line time of what had to cross the line, and unpaced as frames per second and CPU time.
//
//   bench_block_transfer [--phonesim PATH]   (default: phonesim beside this program)

#include "pcboot/sendrec.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "simwire/simwire.h"
#include "vpc/vpc.h"

#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRecords = 4096; // 4096 × 64 bytes = 256 KiB of mobile software
constexpr uint32_t kBaseAddress = 0x010000;

std::vector<uint8_t> MakeImage() {
    std::vector<uint8_t> image;
    for (int i = 0; i < kRecords; ++i) {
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

pid_t StartPhone(const std::string& phonesim, const std::string& socket, bool paced) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> args = {phonesim, "--listen", "unix:" + socket, "--start", "tsw",
                                         "--rate", "115200", "--framing", "8E1",
                                         "--old-software", "no"};
        if (paced) args.push_back("--pace");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(phonesim.c_str(), argv.data());
        _exit(127);
    }
    for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; ++i) usleep(10000);
    return pid;
}

} // namespace

struct Run {
    double wall = 0, cpu = 0;
    uint16_t result = 0;
};

Run Transfer(uint16_t port, const std::vector<uint8_t>& image) {
    ComOpen(port, 1, kFramingEven, 0);
    ComSetRts(port, 1);
    SetTransferMode(kTransferMobileSoftware);
    Run run;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    run.result = daten_senden(port, image.data(), static_cast<uint32_t>(image.size()), kRecords, kDisplayNone);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.cpu = CpuSeconds() - cpu0;
    SetTransferMode(kTransferNone);
    ComClose(port);
    return run;
}

int main(int argc, char** argv) {
    std::string phonesim;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs("usage: bench_block_transfer [--phonesim PATH] | --help | --version\n"
                       "Sends 256 KiB of records to phonesim, paced at 115200 8E1 and unpaced.\n"
                       "  --phonesim PATH  the simulator (default: phonesim beside this program)\n",
                       stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("bench_block_transfer %s\n", TAVO_VERSION);
            return 0;
        }
        if (a == "--phonesim" && i + 1 < argc) {
            phonesim = argv[++i];
            continue;
        }
        std::fprintf(stderr, "bench_block_transfer: %s %s (bench_block_transfer --help)\n",
                     a == "--phonesim" ? "a path must follow" : "unknown option", a.c_str());
        return 2;
    }
    if (phonesim.empty()) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        phonesim = std::string(self).substr(0, std::string(self).rfind('/') + 1) + "phonesim";
    }
    char dir[] = "/tmp/tavo-bench-XXXXXX";
    const std::string base = mkdtemp(dir);
    const std::string pacedSocket = base + "/paced", fastSocket = base + "/fast";
    const pid_t pacedPhone = StartPhone(phonesim, pacedSocket, true);
    const pid_t fastPhone = StartPhone(phonesim, fastSocket, false);

    // COM1 and COM3 share an IRQ and a receive channel; they are used one after the other.
    setenv("TAVO_COM1", ("unix:" + pacedSocket + ",pace").c_str(), 1);
    setenv("TAVO_COM3", ("unix:" + fastSocket).c_str(), 1);
    for (const char* v : {"TAVO_COM2", "TAVO_COM4"}) setenv(v, "none", 1);
    vpc::Boot(argc, argv);
    TimerCalibrate();

    const std::vector<uint8_t> image = MakeImage();
    const Run paced = Transfer(0, image);
    const Run fast = Transfer(2, image);
    for (pid_t p : {pacedPhone, fastPhone}) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
    unlink(pacedSocket.c_str());
    unlink(fastSocket.c_str());
    rmdir(base.c_str());
    if (paced.result != kSendOk || fast.result != kSendOk) {
        std::fprintf(stderr, "transfer failed: paced %u, unpaced %u\n", paced.result, fast.result);
        vpc::Exit(1);
    }
    // Frames one way, one ACK per frame the other; 11 bits a character at 8E1.
    const simwire::Line line{115200, 8, 'E', 1};
    const double lineTime =
        static_cast<double>(image.size() + kRecords) * static_cast<double>(simwire::CharNanos(line)) / 1e9;
    std::printf("records: %d (%zu bytes of frames, %d ACKs)\n", kRecords, image.size(), kRecords);
    std::printf("paced 115200 8E1: transfer %.2f s, line time %.2f s, ratio %.3f\n", paced.wall, lineTime,
                paced.wall / lineTime);
    std::printf("unpaced: %.0f frames/s, CPU %.1f us per frame (%.2f s wall, %.2f s CPU)\n",
                kRecords / fast.wall, fast.cpu / kRecords * 1e6, fast.wall, fast.cpu);
    vpc::Exit(0);
}
