// phonesim: the phone at the far end of a simwire cable.
#include "phonesim/options.h"
#include "phonesim/server.h"
#include "toolcli/toolcli.h"

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--version") {
            toolcli::PrintVersion("phonesim");
            return toolcli::Printed("phonesim");
        }
    }
    phonesim::Options options;
    std::string error;
    switch (phonesim::ParseCommandLine(options, argc, argv, error)) {
    case phonesim::ParseResult::Help:
        std::fputs(phonesim::Usage().c_str(), stdout);
        return toolcli::Printed("phonesim");
    case phonesim::ParseResult::Error:
        return toolcli::WrongLine("phonesim", error);
    case phonesim::ParseResult::Run:
        break;
    }
    if (options.listen.empty())
        return toolcli::Wrong("phonesim", "--listen unix:PATH or tcp:127.0.0.1:PORT is required");
    std::signal(SIGPIPE, SIG_IGN);
    if (phonesim::RunServer(options, error)) return 0;
    std::fprintf(stderr, "phonesim: %s\n", error.c_str());
    return 1;
}
