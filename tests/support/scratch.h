// A scratch directory under the temporary directory, removed with everything in it at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "tavo-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    // The full name of a file in the directory (name relative to it).
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Writes the file, creating directories on the way, and returns its full name.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::string Write(const std::string& name, const std::string& text) const;
    std::vector<uint8_t> Read(const std::string& name) const; // empty when it cannot be read

private:
    std::string path_;
};

} // namespace testsupport
