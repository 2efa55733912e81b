// Runs a program to its end as a child, with a time limit after which it is killed, so that
// no test hangs on it. ChildProcess (child_process.h) is for a child the test talks to.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when killed or ended by a signal
    std::string out;  // standard output (with standard error when merged)
    std::string err;  // standard error when kept apart
};

struct ProgramOptions {
    std::string workDir;                    // empty: the test's own
    std::map<std::string, std::string> env; // set for the child
    bool inheritEnvironment = false;        // false: PATH=/usr/bin:/bin and env only
    bool mergeOutput = false;               // standard error into out, in the order written
    std::string input;                      // what standard input reads (keys typed), then its end
    int inputAfterMs = 0;                   // > 0: input comes through a pipe that long after the start
    int timeoutMs = 20000;
};

// argv[0] is the program's path.
ProgramRun RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

} // namespace testsupport
