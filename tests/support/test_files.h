// For the image tests (tests/program/xbi, tests/program/memman, tests/program/run,
// tests/tools/xbitool): a scratch directory, and a child program run with a time limit, its
// standard output and error together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scratch.h"

// A scratch directory that cleans up after itself.
using TempDir = testsupport::ScratchDir;

struct ProgramResult {
    int exitCode = -1; // -1: killed or ended by a signal
    std::string output; // standard output and standard error
};

// Runs the program in the directory with the environment variables given added; the child
// is killed after timeoutMs.
ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& workDir,
                         const std::vector<std::string>& env = {}, int timeoutMs = 10000);
