/*
 * Makes, fills and removes a test's scratch directory. One made under the temporary directory
 * notes its process and path in an environment variable, in place of any earlier entry. A child
 * process that finds its parent's id there puts its own directories inside that path.
 */
#include "scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// The child of a "threadsafe" death test runs the test afresh and ends by _exit, past every
// destructor: the directories it makes go inside the parent's, which the parent removes. The
// variable names the parent's process and directory.
constexpr const char* kOuterVariable = "TAVO_TEST_OUTER_DIR";

std::string OuterDirOfParent() {
    const char* outer = std::getenv(kOuterVariable);
    if (outer == nullptr) return "";
    char* end = nullptr;
    // From "4711:/tmp/tavo-test-Ab12Cd" strtol takes 4711 and stops at the colon; the path starts
    // one further on. Only the direct parent's entry counts: a process's own or a grandparent's
    // gives "".
    const long pid = std::strtol(outer, &end, 10);
    if (end == outer || *end != ':' || pid != static_cast<long>(getppid())) return "";
    std::error_code ec;
    return fs::is_directory(end + 1, ec) ? std::string(end + 1) : std::string();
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

std::vector<uint8_t> ScratchDir::Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace testsupport
