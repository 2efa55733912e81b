#include "scratch.h"

#include "helpers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The child of a "threadsafe" death test runs the test afresh and ends by _exit, past every
// destructor: the directories it makes go inside the parent's, which the parent removes. The
// variable names the parent's process and directory.
constexpr const char* kOuterVariable = "TAVO_TEST_OUTER_DIR";
constexpr const char* kChildVariable = "TAVO_TEST_CHILD_DIR";

// The directory a variable names when the parent of this process set it ("PID:DIR").
std::string DirOfParent(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return "";
    char* end = nullptr;
    const long pid = std::strtol(value, &end, 10);
    if (end == value || *end != ':' || pid != static_cast<long>(getppid())) return "";
    return end + 1;
}

std::string OuterDirOfParent() {
    const std::string dir = DirOfParent(kOuterVariable);
    std::error_code ec;
    return !dir.empty() && fs::is_directory(dir, ec) ? dir : std::string();
}

std::string OuterValue(const std::string& dir) { return std::to_string(getpid()) + ":" + dir; }

} // namespace

ScratchDir::ScratchDir(const std::string& prefix) {
    const std::string outer = OuterDirOfParent();
    const fs::path base = outer.empty() ? fs::temp_directory_path() : fs::path(outer);
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory: " + pattern);
    path_ = pattern;
    // A nested directory leaves the variable alone, so that this child's next one finds the
    // parent's again.
    if (outer.empty()) setenv(kOuterVariable, OuterValue(path_).c_str(), 1);
}

ScratchDir::~ScratchDir() {
    const char* outer = std::getenv(kOuterVariable);
    // A directory made later may have replaced the entry, which must then stay.
    if (outer != nullptr && OuterValue(path_) == outer) unsetenv(kOuterVariable);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const fs::path file = File(name);
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open as well as a failed write.
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file.string();
}

std::string ScratchDir::Write(const std::string& name, const std::string& text) const {
    return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ScratchDir::Read(const std::string& name) const { return ReadBytes(File(name)); }

void NameChildDir(const std::string& dir) {
    if (dir.empty()) unsetenv(kChildVariable);
    else setenv(kChildVariable, OuterValue(dir).c_str(), 1);
}

const std::string& ChildDir() {
    static const std::string dir = DirOfParent(kChildVariable);
    return dir;
}

} // namespace testsupport
