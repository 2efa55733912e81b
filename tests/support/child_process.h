// Runs a program as a child with pipes on its standard input and output, and a time limit
// after which it is killed, so that no test hangs on it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

class ChildProcess {
public:
    // env: variables set (or, with an empty value, removed) for the child.
    ChildProcess(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env = {},
                 const std::string& workDir = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Write(const std::string& text);
    void CloseInput();
    // Reads output until it contains text; false on end of output or after timeoutMs.
    bool WaitForOutput(const std::string& text, int timeoutMs = 5000);
    void Signal(int signal);
    // Waits for the end (killing the child after timeoutMs); the exit status, or -1 when
    // it did not exit normally. Reads the rest of the output first.
    int Wait(int timeoutMs = 10000);
    const std::string& Output() const { return output_; }

private:
    bool ReadSome(int timeoutMs);
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
    int status_ = -2;
};
