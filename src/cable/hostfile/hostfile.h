// Host files for the programs beside tavo (phonesim, xbitool, tracedump): an input read whole
// must be a regular file of a size its format can hold, and an output in a directory others
// may write is made under a fresh name beside it and renamed into place, so that a link planted
// at its name is replaced, never followed. Errors name the file: "PATH: reason".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace hostfile {

// "" when path names a regular file of at most limit bytes; else why not (a directory, a
// device or a pipe, too large), without the path.
std::string RegularFileProblem(const std::string& path, uint64_t limit);

// Reads the whole regular file of at most limit bytes. "what" names the kind of input in the
// message ("description", "scenario"): "s25.desc: description larger than 1048576 bytes".
bool ReadRegularFile(const std::string& path, uint64_t limit, const char* what, std::string& out,
                     std::string& error);

// A new file to be renamed over path once it is complete: created exclusively beside path,
// with the mode (less the umask) the finished file gets. A link at path is replaced, not
// followed; a device or a pipe there (/dev/null, a terminal) is written directly.
class Replacement {
public:
    Replacement() = default;
    ~Replacement(); // an unfinished replacement is removed
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    bool Open(const std::string& path, mode_t mode, std::string& error);
    bool Write(const void* data, size_t size, std::string& error);
    // Closes the temporary (a failing close is a failed write) and renames it to path.
    bool Commit(std::string& error);
    // Renames the temporary to path now and keeps writing into it: for a log that others read
    // while it grows. Write and Close go on to path's file.
    bool Publish(std::string& error);
    bool Close(std::string& error);
    bool IsOpen() const { return fd_ >= 0; }

private:
    bool Fail(std::string& error, int code);
    std::string path_, temp_;
    int fd_ = -1;
    bool published_ = false;
};

// Writes bytes to path through a Replacement.
bool ReplaceFile(const std::string& path, const void* data, size_t size, mode_t mode, std::string& error);

// Flushes and checks standard output; on a failure says so on standard error
// ("PROGRAM: cannot write the standard output: REASON") and returns false.
bool StdoutWritten(const char* program);

} // namespace hostfile
