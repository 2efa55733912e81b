// The user's and the machine's directories for the program, by the XDG base-directory rules.
#include "vpc/places.h"

#include "vpc/vpc.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vpc {
namespace {

// Builds a path without touching the disk. The variable is tried first, then HOME, and a value
// that does not begin with a slash is passed over. With only HOME=/home/u set, ".config" gives
// /home/u/.config/tavo.
std::string XdgDirectory(const char* variable, const char* underHome) {
    const char* base = std::getenv(variable);
    if (base != nullptr && base[0] == '/') return std::string(base) + "/tavo";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/" + underHome + "/tavo";
    return "";
}

} // namespace

std::string UserConfigDirectory() { return XdgDirectory("XDG_CONFIG_HOME", ".config"); }

std::string UserStateDirectory() { return XdgDirectory("XDG_STATE_HOME", ".local/state"); }

bool MakeDirectories(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // This check decides the result because create_directories returns false for a directory that
    // already existed. The error_code overloads report failure without throwing.
    return std::filesystem::is_directory(path, error);
}

std::string InstalledExampleIni() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path program = ProgramPath() != nullptr ? fs::path(ProgramPath()) : fs::path();
    if (!program.empty()) {
        // The two parent_path calls drop the program's name and then its directory:
        // /opt/t/bin/tavo leads to /opt/t.
        const fs::path example = program.parent_path().parent_path() / "share/doc/tavo/TAVO.INI";
        if (fs::is_regular_file(example, error)) return example.lexically_normal().string();
    }
    return "/usr/share/doc/tavo/TAVO.INI";
}

} // namespace vpc
