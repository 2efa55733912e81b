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

// A death test's child ("threadsafe": this test program run again up to the statement) can be
// told a directory by its parent, where it leaves what the parent reads after the statement:
// the parent names it for the children it starts from then on, the child reads it (once, at
// its start; empty in a process that is no such child).
void NameChildDir(const std::string& dir);
const std::string& ChildDir();

} // namespace testsupport
