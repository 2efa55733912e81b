// Redirections of the test process's own standard streams: what the program writes on a
// descriptor, and the keys it reads from standard input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

// Captures what the program writes on standard output or standard error.
class FdCapture {
public:
    explicit FdCapture(int fd) : fd_(fd) {
        std::fflush(nullptr); // what was written before belongs to no capture
        std::string name = (std::filesystem::temp_directory_path() / "serial-capture-XXXXXX").string();
        file_ = mkstemp(name.data());
        path_ = name;
        saved_ = dup(fd_);
        dup2(file_, fd_);
    }
    ~FdCapture() { Stop(); }
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;
    // Ends the capture (once) and returns what was written.
    std::string Stop() {
        if (saved_ >= 0) {
            std::fflush(nullptr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
            close(file_);
            std::ifstream in(path_, std::ios::binary);
            text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            std::remove(path_.c_str());
        }
        return text_;
    }

private:
    int fd_, file_ = -1, saved_ = -1;
    std::string path_, text_;
};

// Standard input reads these keys, then its end.
class KeyboardInput {
public:
    explicit KeyboardInput(const std::string& keys) {
        std::string name = (std::filesystem::temp_directory_path() / "keys-XXXXXX").string();
        const int fd = mkstemp(name.data());
        if (fd >= 0) {
            (void)!write(fd, keys.data(), keys.size());
            lseek(fd, 0, SEEK_SET);
            saved_ = dup(0);
            dup2(fd, 0);
            close(fd);
        }
        std::remove(name.c_str());
    }
    ~KeyboardInput() {
        if (saved_ >= 0) {
            dup2(saved_, 0);
            close(saved_);
        }
    }
    KeyboardInput(const KeyboardInput&) = delete;
    KeyboardInput& operator=(const KeyboardInput&) = delete;

private:
    int saved_ = -1;
};

} // namespace testsupport
