// Small files for the image tests: a temporary directory that cleans up after itself, and
// a child program run with a time limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Writes the file (relative to the directory) and returns its full name.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::string Write(const std::string& name, const std::string& text) const;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ProgramResult {
    int exitCode = -1; // -1: killed or ended by a signal
    std::string output; // standard output and standard error
};

// Runs the program in the directory with the environment variables given added; the child
// is killed after timeoutMs.
ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& workDir,
                         const std::vector<std::string>& env = {}, int timeoutMs = 10000);
