// Runs the real program as a child in a scratch directory, with separate standard output
// and standard error, a fixed environment and a time limit.
#pragma once

#include "helpers.h"
#include "program.h"
#include "scratch.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tavo_test {

namespace fs = std::filesystem;

using testsupport::BinDir; // the build's bin/, where the program lives too
using testsupport::ReadFile;
using testsupport::WriteFile;

struct RunResult {
    int status = -1; // exit status, -1 when killed or not exited normally
    std::string out, err;
};

// A scratch directory, removed with everything in it at the end.
class Scratch {
public:
    fs::path Dir() const { return dir_.Path(); }

private:
    testsupport::ScratchDir dir_{"tavo-cli"};
};

// env: the whole environment of the child besides PATH (no ports unless set here); input:
// what standard input reads (the keys a user types), then its end; inputAfterMs > 0: the
// keys are typed that long after the start.
inline RunResult RunProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                            std::map<std::string, std::string> env = {}, int timeoutMs = 20000,
                            const std::string& input = "", int inputAfterMs = 0) {
    for (const char* com : {"TAVO_COM1", "TAVO_COM2", "TAVO_COM3", "TAVO_COM4"})
        if (!env.count(com)) env[com] = "none";
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProgramOptions options;
    options.workDir = cwd.string();
    options.env = std::move(env);
    options.input = input;
    options.inputAfterMs = inputAfterMs;
    options.timeoutMs = timeoutMs;
    const testsupport::ProgramRun run = testsupport::RunProgram(argv, options);
    return {run.status, run.out, run.err};
}

// A small image "S25.XBI" built by xbitool in dir: 300 bytes for a Tarn phone's code part.
inline RunResult BuildSmallImage(const fs::path& xbitool, const fs::path& dir) {
    WriteFile(dir / "payload.bin", std::string(300, '\x5A'));
    WriteFile(dir / "image.txt",
              "HeaderVersion = 100\nRequiredToolVersion = 191\nSwDate = 12.05.99\nSwTime = 14:30:00\n"
              "ChipType = 1\nSwType = 0\nLocater = 0x200000 0x3FFFFF\nPayload = payload.bin\n"
              "LoadAddress = 0x200000\n");
    return RunProgram(xbitool, {"build", "image.txt", "S25.XBI"}, dir);
}

} // namespace tavo_test
