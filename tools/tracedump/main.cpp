// tracedump: prints a trace file or a captured serial trace as text, one line per record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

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
    // The kind is known from the first bytes; after that each chunk is decoded as it comes.
    std::vector<uint8_t> head;
    uint8_t buffer[65536];
    bool failed = false;
    while (head.size() < 3) {
        const ssize_t got = ::read(fileno(in), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        failed = got < 0;
        if (got <= 0) break;
        head.insert(head.end(), buffer, buffer + got);
    }
    serial = serial || tracedump::LooksLikeSerialStream(head.data(), head.size());
    tracedump::StreamDecoder decoder(serial);
    const auto emit = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    decoder.Feed(head.data(), head.size(), false, emit);
    std::fflush(stdout);
    // read(), not fread(): a pipe's bytes are taken as they come, not when a buffer is full.
    for (ssize_t got; !failed;) {
        got = ::read(fileno(in), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = true;
        if (got <= 0) break;
        decoder.Feed(buffer, static_cast<size_t>(got), false, emit);
        if (std::fflush(stdout) != 0) break;
    }
    if (in != stdin) std::fclose(in);
    if (failed) {
        std::fflush(stdout);
        std::fprintf(stderr, "tracedump: %s: read error\n", name);
        return 1;
    }
    decoder.Feed(nullptr, 0, true, emit);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tracedump: cannot write the standard output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
