// tracedump: prints a trace file or a captured serial trace as text, one line per record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decode.h"

namespace {

int Help() {
    std::fputs("usage: tracedump [--serial] FILE|-\n"
               "  FILE      a trace file (traceNN.trc) or a captured serial trace; - reads standard input\n"
               "  --serial  read the serial trace form (found by itself when the input begins with it)\n"
               "  --help, --version\n"
               "exit status: 0 listed, 1 input unreadable, 2 wrong command line\n",
               stdout);
    return 0;
}

// A wrong command line: one line that says what is wrong.
int Wrong(const std::string& what) {
    std::fprintf(stderr, "tracedump: %s (tracedump --help)\n", what.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool serial = false;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--serial") serial = true;
        else if (a == "-h" || a == "--help") return Help();
        else if (a == "--version") {
            std::printf("tracedump %s\n", TAVO_VERSION);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') return Wrong("unknown option " + a);
        else if (!name) name = argv[i];
        else return Wrong("one input only, not also " + a);
    }
    if (!name) return Wrong("the input is missing: a FILE, or - for standard input");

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
