// Captures what is written to standard output or standard error (by printf, by the virtual
// PC's console, by anything in the process) while it lives.
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

class CapturedFd {
public:
    explicit CapturedFd(int fd); // 1 or 2
    ~CapturedFd();
    CapturedFd(const CapturedFd&) = delete;
    CapturedFd& operator=(const CapturedFd&) = delete;

    // Ends the capture (once) and returns what was written.
    const std::string& Text();

private:
    int fd_;
    std::FILE* file_;
    int saved_ = -1;
    std::string text_;
};

} // namespace testsupport
