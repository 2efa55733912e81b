// Programs started as children of a test or a benchmark: the one place that forks and execs.
// Everything a child needs is built before the fork (the parent may have threads); a child
// that cannot be started ends with status 127.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace testsupport {

// Variables set for a child.
using EnvChanges = std::vector<std::pair<std::string, std::string>>;

// A child's environment: this process's (inherit), or PATH alone when the changes do not set
// it, so that the child sees nothing of the environment the tests were started in; then the
// changes. A change with an empty value removes the variable, or with keepEmpty sets it empty.
std::vector<std::string> ChildEnvironment(const EnvChanges& changes, bool inherit = true, bool keepEmpty = false);

struct SpawnSpec {
    std::vector<std::string> args; // args[0] is the program (a bare name is looked for on PATH)
    std::vector<std::string> env;  // the child's whole environment, NAME=value
    std::string workDir;           // empty: this process's
    int in = -1, out = -1, err = -1; // the child's descriptors 0, 1 and 2; -1: as this process has them
    // Signals this process ignores (nohup) are the default again in the child, and a signal
    // that dumps core leaves none behind.
    bool defaultSignals = false;
};
// Starts the child; its pid, or -1 when it could not be forked.
pid_t Spawn(const SpawnSpec& spec);

// The exit status as a shell shows it: the child's code, or 128 + the signal that ended it.
int ShellStatus(int waitStatus);

// A program running beside the caller: its standard input /dev/null or a pipe the caller types
// into, its output into files or where this process's goes. Killed with the object unless it
// has ended before.
class Process {
public:
    struct Options {
        std::string workDir;           // empty: this process's
        EnvChanges env;                // changes to this process's environment
        bool wholeEnvironment = false; // true: env is all the child sees (besides PATH)
        bool keyboard = false;         // standard input a pipe that Type() writes into; else /dev/null
        std::string output;            // standard output into this file; empty: this process's
        std::string errors;            // standard error into this file; empty: this process's
        bool mergeErrors = false;      // standard error into the output's file
        bool defaultSignals = false;   // as SpawnSpec
    };
    Process(const std::vector<std::string>& args, const Options& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return pid_ > 0; }
    bool Type(const std::string& keys) const; // false when not all of them went in
    void CloseKeyboard();
    void Signal(int signal) const;
    bool Running();
    // The exit status (ShellStatus) once the child has ended, waiting at most timeoutMs (< 0:
    // as long as it takes); -1 while it still runs, -2 when it cannot be waited for.
    int Wait(int timeoutMs = -1);
    // The raw wait status of a child that has ended.
    int RawStatus() const { return raw_; }
    // The user and system CPU time the child used, once it has ended (0 before).
    double CpuSeconds() const;
    void Kill(); // SIGKILL, and waited for

private:
    pid_t pid_ = -1;
    int keys_ = -1;
    bool ended_ = false;
    bool lost_ = false; // it could not be waited for
    int raw_ = 0;
    rusage usage_{};
};

// Runs a program to its end in workDir, its output and errors into the file; its exit status
// (Process::Wait).
int RunToFile(const std::vector<std::string>& args, const std::string& workDir, const std::string& output);

} // namespace testsupport
