// What the benchmarks of whole updates share: the work directory with the update's files and
// its image, and the phone's event log read back as line time.
#pragma once

#include "helpers.h"
#include "phonesim_process.h"
#include "process.h"
#include "simwire/simwire.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

// The build's bin/, where the programs a benchmark starts live, with its trailing slash.
inline std::string ProgramDir() { return testsupport::BinDir().string() + "/"; }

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

// A work directory of its own with the update's files and S25.XBI built from them by xbitool;
// false, said on standard error, when it cannot be made.
inline bool MakeUpdateDir(const char* name, const std::string& bin, size_t bytes, std::string& dir) {
    char dirTemplate[] = "/tmp/tavo-bench-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::fprintf(stderr, "%s: mkdtemp: %s\n", name, std::strerror(errno));
        return false;
    }
    dir = dirTemplate;
    WriteUpdateFiles(dir, bytes);
    if (testsupport::RunToFile({bin + "xbitool", "build", dir + "/image.txt", dir + "/S25.XBI"}, dir,
                               dir + "/xbitool.txt") != 0) {
        std::fprintf(stderr, "%s: xbitool build failed (see %s/xbitool.txt)\n", name, dir.c_str());
        return false;
    }
    return true;
}

// A switched-off Tarn phone on a paced cable in dir, as the update's files expect: 16 units of
// 128 KiB, so that the software at 0x010000 and the stamp fit the flash.
inline testsupport::PhonesimProcess::Options UpdatePhone(const std::string& dir) {
    testsupport::PhonesimProcess::Options off;
    off.dir = dir;
    off.socket = "phone.sock";
    off.args = {"--start", "off", "--pace", "--flash-units", "16"};
    off.output = dir + "/phonesim.txt";
    return off;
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
    using testsupport::EventField;
    using testsupport::EventNumber;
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

} // namespace bench
