// A whole update as the technician runs it: the real tavo against the real phonesim over a
// paced cable, 1 MiB of mobile software to a switched-off Tarn phone, boot at 57600 and the
// update at 115200 8E1. Wall time against the line time of what crossed, taken in this one run.
#include "bench_cli.h"
#include "whole_update.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: bench_whole_update [--keep]\n"
    "P7: builds a 1 MiB image with xbitool, runs `tavo S25 /nocheck` (BAUDRATE 115200, DOUBLERATE\n"
    "YES) against `phonesim --start off --pace` on a paced simwire cable, checks exit status 0 and\n"
    "`xbitool compare` equal, and prints wall time / line time (goal <= 1.02). Wall time: from the\n"
    "start of tavo to its end. Line time, from phonesim's event log, each at the phone's line rate\n"
    "of that moment: every mobile-software record frame (4 header bytes, data, check byte) and its\n"
    "ACK; every update-software record of the loader counted as a full 64-byte frame and its ACK;\n"
    "every boot block's bytes; each MI sent or answered as its MI byte and data bytes. Not counted:\n"
    "the wake-up and sync bytes, frame headers of MIs, and the fixed waits of the run (ignition\n"
    "pulse, the phone's erase and switch-off times), which are in the wall time. The phase from the\n"
    "first record to the last is shown on its own. programs are looked for beside this one; --keep\n"
    "leaves the work directory. The last line holds the ratios.\n";

using testsupport::RunToFile;

} // namespace

int main(int argc, char** argv) {
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (bench::StandardOption(a, "bench_whole_update", kUsage)) return 0;
        if (a == "--keep") {
            keep = true;
            continue;
        }
        return bench::WrongOption("bench_whole_update", a);
    }
    const std::string bin = bench::ProgramDir();
    std::string dir;
    if (!bench::MakeUpdateDir("bench_whole_update", bin, 1u << 20, dir)) return 1;
    testsupport::PhonesimProcess phone(bench::UpdatePhone(dir));
    setenv("TAVO_COM1", (phone.Address() + ",pace").c_str(), 1);
    for (const char* v : {"TAVO_COM2", "TAVO_COM3", "TAVO_COM4"}) setenv(v, "none", 1);
    setenv("TAVO_HOST", "dos", 1);
    setenv("NO_COLOR", "1", 1);
    setenv("TMP", dir.c_str(), 1);
    setenv("TAVO_LOG", (dir + "/updates.jsonl").c_str(), 1); // the bench's runs stay out of the user's log
    unsetenv("TAVO_TIME_SCALE");
    const auto t0 = std::chrono::steady_clock::now();
    const int status = RunToFile({bin + "tavo", "S25", "/nocheck"}, dir, dir + "/tavo.txt");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    phone.Stop(3000); // the phone ends by itself once the program's cable is gone
    const int compare = RunToFile({bin + "xbitool", "compare", dir + "/S25.XBI", phone.Dump()}, dir, dir + "/compare.txt");
    if (status != 0 || compare != 0) {
        std::fprintf(stderr, "bench_whole_update: tavo ended with %d, xbitool compare with %d (see %s)\n", status,
                     compare, dir.c_str());
        return 1;
    }
    const bench::LineCount c = bench::LineTimeFromEvents(phone.Events());
    const double transfer = static_cast<double>(c.lastRecordMs - c.firstRecordMs) / 1000.0;
    std::printf("whole update of 1 MiB (%ld records), tavo exit 0, flash equals the image\n", c.records);
    std::printf("bytes counted: %ld, line time %.3f s, wall time %.3f s\n", c.bytes, c.lineSeconds, wall);
    std::printf("P7 wall / line time: %.3f (goal <= 1.02); fixed waits and turn-arounds: %.3f s\n",
                wall / c.lineSeconds, wall - c.lineSeconds);
    std::printf("records alone: %.3f s from first to last against %.3f s of line time, ratio %.3f\n", transfer,
                c.recordLineSeconds, transfer / c.recordLineSeconds);
    std::printf("ratios: P7 %.3f records %.3f\n", wall / c.lineSeconds, transfer / c.recordLineSeconds);
    if (keep) {
        std::printf("kept: %s\n", dir.c_str());
    } else {
        for (const char* f : {"payload.bin", "image.txt", "TAVO.INI", "S25.XBI", "xbitool.txt", "events.jsonl",
                              "flash.txt", "phonesim.txt", "tavo.txt", "compare.txt", "phone.sock"})
            unlink((dir + "/" + f).c_str());
        rmdir(dir.c_str());
    }
    return 0;
}
