// phonesim: the phone at the far end of a simwire cable.
#include "hostfile/hostfile.h"
#include "phonesim/options.h"
#include "phonesim/server.h"

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--version") {
            std::printf("phonesim %s\n", TAVO_VERSION);
            return hostfile::StdoutWritten("phonesim") ? 0 : 1;
        }
    }
    phonesim::Options options;
    std::string error;
    switch (phonesim::ParseCommandLine(options, argc, argv, error)) {
    case phonesim::ParseResult::Help:
        std::fputs(phonesim::Usage().c_str(), stdout);
        return hostfile::StdoutWritten("phonesim") ? 0 : 1;
    case phonesim::ParseResult::Error:
        std::fprintf(stderr, "phonesim: %s\n", error.c_str());
        return 2;
    case phonesim::ParseResult::Run:
        break;
    }
    if (options.listen.empty()) {
        std::fprintf(stderr, "phonesim: --listen unix:PATH or tcp:127.0.0.1:PORT is required (phonesim --help)\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    if (phonesim::RunServer(options, error)) return 0;
    std::fprintf(stderr, "phonesim: %s\n", error.c_str());
    return 1;
}
