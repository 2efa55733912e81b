// Captures what the console writes to standard output or standard error while it lives.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

class CapturedFd {
public:
    explicit CapturedFd(int fd) : fd_(fd), file_(std::tmpfile()) {
        std::fflush(nullptr);
        saved_ = dup(fd_);
        dup2(fileno(file_), fd_);
    }
    ~CapturedFd() { Text(); }
    CapturedFd(const CapturedFd&) = delete;
    CapturedFd& operator=(const CapturedFd&) = delete;

    // Ends the capture (once) and returns what was written.
    const std::string& Text() {
        if (saved_ >= 0) {
            std::fflush(nullptr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
            std::rewind(file_);
            for (int c; (c = std::fgetc(file_)) != EOF;) text_.push_back(static_cast<char>(c));
            std::fclose(file_);
        }
        return text_;
    }

private:
    int fd_;
    FILE* file_;
    int saved_ = -1;
    std::string text_;
};
