// P5: the data check (CheckImageData) of a 16 MiB image against `cat` of the same file to
// /dev/null, both with the file in the page cache, measured side by side in one run.
#include "bench_cli.h"
#include "helpers.h"
#include "process.h"
#include "update/transfer.h"
#include "vpc/vpc.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times CheckImageData on a generated image against cat of the same file. It writes a payload and
// a description, has xbitool build the image from them, boots the virtual PC and reads the image
// once untimed. Each round then times cat and the check one after the other, and the smallest time
// of each goes into the ratio. Child programs are started through Run, and the temporary files are
// removed before the results are printed.
const char kUsage[] =
    "usage: bench_data_check [--xbitool PATH] [--rounds N]\n"
    "P5: builds a 16 MiB image with xbitool (looked for beside this program), reads it once to\n"
    "have it in the page cache, then times the data check of the image (CheckImageData) and\n"
    "`cat IMAGE > /dev/null`, N times each (default 5), and compares the fastest of each\n"
    "(goal <= 2.0).\n"
    "The last line holds the ratio.\n";

// Has to agree with SwSize in the description below: 16 * 1024 * 1024 is 0x1000000.
constexpr uint32_t kPayloadBytes = 16u * 1024u * 1024u;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Run(const std::vector<std::string>& args) { return testsupport::Process(args, {}).Wait(); }

// The time includes starting the shell and cat. A failed run gives -1, which main's test c >= 0
// keeps from becoming the fastest time.
double TimeCat(const std::string& image) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string command = "cat '" + image + "' > /dev/null";
    if (Run({"/bin/sh", "-c", command}) != 0) return -1;
    return Seconds(t0);
}

void NoProgress(uint32_t, uint32_t) {}

} // namespace

int main(int argc, char** argv) {
    std::string xbitool;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (bench::StandardOption(a, "bench_data_check", kUsage)) return 0;
        if (a == "--xbitool" && i + 1 < argc) {
            xbitool = argv[++i];
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            if (rounds < 1) rounds = 1;
        } else {
            return bench::WrongOption("bench_data_check", a, a.rfind("--", 0) == 0 && i + 1 >= argc);
        }
    }
    if (xbitool.empty()) xbitool = (testsupport::BinDir() / "xbitool").string();
    char dir[] = "/tmp/tavo-bench-check-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("bench_data_check: mkdtemp");
        return 1;
    }
    const std::string base = dir, payload = base + "/payload.bin", desc = base + "/image.desc",
                      image = base + "/IMAGE.XBI";
    {
        std::vector<uint8_t> bytes(kPayloadBytes);
        uint32_t x = 0x12345678;
        for (uint8_t& b : bytes) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 24);
        }
        std::ofstream(payload, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
        std::ofstream(desc) << "HeaderVersion = 100\nRequiredToolVersion = 191\nMobileName = BENCH\n"
                               "SwSize = 0x1000000\nPayload = payload.bin\nLoadAddress = 0x000000\n";
    }
    auto cleanup = [&] {
        unlink(payload.c_str());
        unlink(desc.c_str());
        unlink(image.c_str());
        rmdir(base.c_str());
    };
    if (Run({xbitool, "build", desc, image}) != 0) {
        std::fprintf(stderr, "bench_data_check: %s build failed\n", xbitool.c_str());
        cleanup();
        return 1;
    }
    vpc::Boot(argc, argv);
    TimeCat(image); // into the page cache
    double cat = 1e9, check = 1e9;
    uint32_t records = 0;
    for (int round = 0; round < rounds; ++round) {
        const double c = TimeCat(image);
        if (c >= 0 && c < cat) cat = c;
        uint32_t position = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const int result = CheckImageData(&records, &position, image.c_str(), NoProgress);
        const double s = Seconds(t0);
        if (result != kCheckOk) {
            std::fprintf(stderr, "bench_data_check: the data check failed with %d at byte %u\n", result, position);
            cleanup();
            vpc::Exit(1);
        }
        if (s < check) check = s;
    }
    cleanup();
    std::printf("image: %u records, %u bytes of payload\n", records, kPayloadBytes);
    std::printf("P5 data check %.2f ms, cat %.2f ms, ratio %.2f (goal <= 2.0)\n", check * 1e3, cat * 1e3,
                check / cat);
    std::printf("ratios: P5 %.2f\n", check / cat);
    vpc::Exit(0);
}
