// tracedump: prints a trace file or a captured serial trace as text, one line per record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: tracedump [--serial] FILE|-\n"
                         "  FILE   a trace file (traceNN.trc) or a captured serial trace; - reads standard input\n"
                         "  --serial  read the serial trace form (found by itself when the input begins with it)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool serial = false;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--serial") == 0) serial = true;
        else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return Usage();
        else if (!name) name = argv[i];
        else return Usage();
    }
    if (!name) return Usage();

    FILE* in = std::strcmp(name, "-") == 0 ? stdin : std::fopen(name, "rb");
    if (!in) {
        std::fprintf(stderr, "tracedump: %s: %s\n", name, std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    const bool failed = std::ferror(in);
    if (in != stdin) std::fclose(in);
    if (failed) {
        std::fprintf(stderr, "tracedump: %s: read error\n", name);
        return 1;
    }

    serial = serial || tracedump::LooksLikeSerialStream(bytes.data(), bytes.size());
    const auto lines = serial ? tracedump::DecodeSerialStream(bytes.data(), bytes.size())
                              : tracedump::DecodeTraceFile(bytes.data(), bytes.size());
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    return 0;
}
