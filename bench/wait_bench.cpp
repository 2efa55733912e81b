// What a long wait of the program costs the PC: `tavo` at the Tarn wake-up with no phone on its
// cable, sending its wake-up bytes and looking for a prompt that never comes.
#include "bench_cli.h"
#include "simwire/socket.h"
#include "whole_update.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: bench_wait [--seconds N]\n"
    "P9: runs `tavo S25 /nocheck` for a switched-off Tarn phone for N seconds (default 30) on a\n"
    "simwire cable with nothing at its far end (a socket that is listened on and never read):\n"
    "the wake-up pulses, bytes and prompt waits of a phone that does not answer. Ends it with\n"
    "SIGTERM and prints its CPU time / wall time (goal <= 0.01). tavo and xbitool are looked for\n"
    "beside this program. The last line holds the ratio.\n";

} // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (bench::StandardOption(a, "bench_wait", kUsage)) return 0;
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
            if (seconds < 1 || seconds > 3600) {
                std::fputs("bench_wait: --seconds takes 1 to 3600\n", stderr);
                return 2;
            }
        } else {
            return bench::WrongOption("bench_wait", a, a.rfind("--", 0) == 0 && i + 1 >= argc);
        }
    }
    const std::string bin = bench::ProgramDir();
    std::string dir;
    if (!bench::MakeUpdateDir("bench_wait", bin, 64 * 1024, dir)) return 1;
    // Connections queue on the socket and what the PC sends stays in it: no phone answers.
    const std::string cable = "unix:" + dir + "/cable.sock";
    std::string error;
    const int listening = simwire::Listen(cable, error);
    if (listening < 0) {
        std::fprintf(stderr, "bench_wait: %s: %s\n", cable.c_str(), error.c_str());
        return 1;
    }
    testsupport::Process::Options o;
    o.workDir = dir;
    o.output = dir + "/tavo.txt";
    o.mergeErrors = true;
    o.env = {{"TAVO_COM1", cable},  {"TAVO_COM2", "none"}, {"TAVO_COM3", "none"},
             {"TAVO_COM4", "none"}, {"TAVO_HOST", "dos"},  {"NO_COLOR", "1"},
             {"TMP", dir},          {"TAVO_LOG", dir + "/updates.jsonl"}, {"TAVO_TIME_SCALE", ""}};
    const auto t0 = std::chrono::steady_clock::now();
    testsupport::Process tavo({bin + "tavo", "S25", "/nocheck"}, o);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const bool running = tavo.Running();
    tavo.Signal(SIGTERM);
    tavo.Wait();
    const double cpu = tavo.CpuSeconds();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(listening);
    if (!running) {
        std::fprintf(stderr, "bench_wait: tavo ended before the %d seconds were over (see %s/tavo.txt)\n", seconds,
                     dir.c_str());
        return 1;
    }
    std::printf("tavo waiting for a Tarn phone that does not answer: CPU %.3f s in %.3f s\n", cpu, wall);
    std::printf("P9 CPU / wall: %.4f (goal <= 0.01)\n", cpu / wall);
    std::printf("ratios: P9 %.4f\n", cpu / wall);
    std::filesystem::remove_all(dir);
    return 0;
}
