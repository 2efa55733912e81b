// phonesim: the phone at the far end of a simwire cable.
#include "phonesim/eventlog.h"
#include "phonesim/options.h"
#include "phonesim/phone.h"
#include "phonesim/server.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    phonesim::Options options;
    std::string error;
    if (!phonesim::ParseCommandLine(options, argc, argv, error)) {
        std::fprintf(stderr, "phonesim: %s\n", error.c_str());
        return 2;
    }
    if (options.listen.empty()) {
        std::fprintf(stderr, "phonesim: --listen unix:PATH or tcp:127.0.0.1:PORT is required\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    return phonesim::RunServer(options, error) ? 0 : (std::fprintf(stderr, "phonesim: %s\n", error.c_str()), 1);
}
