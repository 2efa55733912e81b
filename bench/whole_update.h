// What the benchmarks of whole updates share: starting the programs, the image and the phone's
// event log read back as line time.
#pragma once

#include "simwire/simwire.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench {

// Starts args[0] in cwd with both outputs into `out`; env holds variables set for it alone;
// input: the read end of a pipe for its standard input, or -1 for /dev/null.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& cwd, const std::string& out,
                   const std::vector<std::pair<std::string, std::string>>& env = {}, int input = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        const int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(o, 1);
        dup2(o, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

inline int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The exit status (128 + signal for a signal); the child's CPU seconds into cpu when given.
inline int Wait(pid_t pid, double* cpu = nullptr) {
    int status = 0;
    rusage u{};
    if (pid <= 0 || wait4(pid, &status, 0, &u) != pid) return -1;
    if (cpu != nullptr)
        *cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    return StatusOf(status);
}

// The image description (payload.bin of `bytes` bytes beside it) and TAVO.INI in dir: mobile
// software at 0x010000, boot at 57600, the update at 115200 8E1.
inline void WriteUpdateFiles(const std::string& dir, size_t bytes) {
    std::string payload(bytes, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
    std::ofstream(dir + "/payload.bin", std::ios::binary) << payload;
    std::ofstream(dir + "/image.txt") << "HeaderVersion = 100\nRequiredToolVersion = 191\nSwDate = 12.05.99\n"
                                         "SwTime = 14:30:00\nMobileName = MDL01\nChipType = 0\nAsicType = 1\n"
                                         "SwType = 0\nSwSize = 0x200000\nStampAddress = 0x1FFFE0\n"
                                         "Locater = 0x010000 0x1FFFFF\nPayload = payload.bin\nLoadAddress = 0x010000\n";
    std::ofstream(dir + "/TAVO.INI") << "LANGUAGE = ENGLISH\nSWITCH_ON = NO\nBAUDRATE = 115200\nDOUBLERATE = YES\n";
}

// A work directory of its own with the update's files and S25.XBI built from them by xbitool
// (beside this program in bin); false, said on standard error, when it cannot be made.
inline bool MakeUpdateDir(const char* name, const std::string& bin, size_t bytes, std::string& dir) {
    char dirTemplate[] = "/tmp/tavo-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::fprintf(stderr, "%s: mkdtemp: %s\n", name, std::strerror(errno));
        return false;
    }
    dir = dirTemplate;
    WriteUpdateFiles(dir, bytes);
    const pid_t build = Spawn({bin + "xbitool", "build", dir + "/image.txt", dir + "/S25.XBI"}, dir, dir + "/xbitool.txt");
    if (Wait(build) != 0) {
        std::fprintf(stderr, "%s: xbitool build failed (see %s/xbitool.txt)\n", name, dir.c_str());
        return false;
    }
    return true;
}

inline std::string EventField(const std::string& line, const std::string& name) {
    const std::regex re("\"" + name + "\":(\"([^\"]*)\"|(-?[0-9]+))");
    std::smatch m;
    if (!std::regex_search(line, m, re)) return "";
    return m[2].matched ? m[2].str() : m[3].str();
}

inline long EventNumber(const std::string& line, const std::string& name) {
    const std::string v = EventField(line, name);
    return v.empty() ? -1 : std::stol(v);
}

struct LineCount {
    double lineSeconds = 0, recordLineSeconds = 0;
    long bytes = 0, records = 0;
    long firstRecordMs = -1, lastRecordMs = -1;
};

// Line time of what crossed, from phonesim's event log, each at the phone's line rate of that
// moment: every mobile-software record frame (4 header bytes, data, check byte) and its ACK;
// every update-software record of the loader as a full 64-byte frame and its ACK; every boot
// block's bytes; each MI sent or answered as its MI byte and data bytes.
inline LineCount LineTimeFromEvents(const std::string& path) {
    LineCount c;
    std::ifstream in(path);
    simwire::Line line{57600, 8, 'N', 1};
    auto add = [&](long n) {
        c.bytes += n;
        c.lineSeconds += static_cast<double>(n) * static_cast<double>(simwire::CharNanos(line)) / 1e9;
    };
    for (std::string l; std::getline(in, l);) {
        const std::string event = EventField(l, "event");
        if (event == "line" && EventField(l, "side") == "phone") {
            const std::string framing = EventField(l, "framing");
            line = simwire::Line{static_cast<uint32_t>(EventNumber(l, "baud")), 8,
                                 framing.size() == 3 ? framing[1] : 'N',
                                 static_cast<uint8_t>(framing.size() == 3 ? framing[2] - '0' : 1)};
        } else if (event == "block") {
            add(EventNumber(l, "length"));
        } else if (event == "tsw_loaded") {
            add(EventNumber(l, "records") * (4 + 64 + 1 + 1));
        } else if (event == "mi_in" || event == "mi_out") {
            const std::string data = EventField(l, "data");
            add(1 + static_cast<long>((data.size() + 1) / 3));
        } else if (event == "record") {
            const long n = EventNumber(l, "length") + 5 + 1;
            add(n);
            c.recordLineSeconds += static_cast<double>(n) * static_cast<double>(simwire::CharNanos(line)) / 1e9;
            ++c.records;
            if (c.firstRecordMs < 0) c.firstRecordMs = EventNumber(l, "t");
            c.lastRecordMs = EventNumber(l, "t");
        }
    }
    return c;
}

// Waits up to 5 s for a listening phone's socket to appear.
inline void AwaitSocket(const std::string& path) {
    for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; ++i) usleep(10000);
}

} // namespace bench
