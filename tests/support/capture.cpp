/*
 * Redirects a descriptor into a temporary file, then restores it and reads the file back at the
 * first Text call or at destruction.
 */
#include "capture.h"

#include <unistd.h>

namespace testsupport {

CapturedFd::CapturedFd(int fd) : fd_(fd), file_(std::tmpfile()) {
    std::fflush(nullptr);
    if (file_ == nullptr) return; // Text() then gives nothing
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
}

CapturedFd::~CapturedFd() { Text(); }

const std::string& CapturedFd::Text() {
    if (saved_ >= 0) {
        // Text still buffered by stdio must reach the file before the descriptor is switched back.
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text_.push_back(static_cast<char>(c));
        std::fclose(file_);
        file_ = nullptr;
    }
    return text_;
}

} // namespace testsupport
