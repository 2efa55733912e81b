// tracedump: prints a trace file or a captured serial trace as text or JSON, one line per record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "decode.h"
#include "hostfile/hostfile.h"
#include "toolcli/toolcli.h"

namespace {

constexpr const char kUsage[] =
    "usage: tracedump [--serial] [--json] FILE|-\n"
    "  FILE      a trace file (traceNN.trc) or a captured serial trace; - reads standard input\n"
    "  --serial  read the serial trace form (found by itself when the input begins with it)\n"
    "  --json    one JSON object a line: offset, id, group, meaning and values of each record\n"
    "  --help, --version\n"
    "exit status: 0 listed, 1 input unreadable, 2 wrong command line\n";

// A wrong command line: one line that says what is wrong.
int Wrong(const std::string& what) { return toolcli::Wrong("tracedump", what); }

} // namespace

int main(int argc, char** argv) {
    bool serial = false, json = false;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--serial") serial = true;
        else if (a == "--json") json = true;
        else if (toolcli::StandardOption(a, "tracedump", kUsage)) return toolcli::Printed("tracedump");
        else if (a.size() > 1 && a[0] == '-') return Wrong("unknown option " + a);
        else if (!name) name = argv[i];
        else return Wrong("one input only, not also " + a);
    }
    if (!name) return Wrong("the input is missing: a FILE, or - for standard input");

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
    tracedump::StreamDecoder decoder(serial, json);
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
    return hostfile::StdoutWritten("tracedump") ? 0 : 1;
}
