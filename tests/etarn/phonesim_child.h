// phonesim as a child process on a unix socket in a scratch directory, with its event log and
// flash dump there; killed and cleaned up at the end.
#pragma once

#include "scratch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace etarntest {

namespace fs = std::filesystem;

inline fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

inline std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class PhonesimChild {
public:
    // scenario: key = value lines; the phone starts switched off unless they say otherwise.
    explicit PhonesimChild(const std::vector<std::string>& scenario) {
        std::ofstream s(dir_ / "scenario");
        s << "start = off\n";
        for (const auto& line : scenario) s << line << "\n";
        s.close();
        pid_ = fork();
        if (pid_ == 0) {
            const std::string sim = (BinDir() / "phonesim").string();
            execl(sim.c_str(), sim.c_str(), "--listen", Address().c_str(), "--events", Events().c_str(),
                  "--flash-dump", Dump().c_str(), "--scenario", (dir_ / "scenario").c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 500 && !fs::exists(dir_ / "cable"); ++i) usleep(10000);
    }
    ~PhonesimChild() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PhonesimChild(const PhonesimChild&) = delete;
    PhonesimChild& operator=(const PhonesimChild&) = delete;

    bool Listening() const { return pid_ > 0 && fs::exists(dir_ / "cable"); }
    std::string Address() const { return "unix:" + (dir_ / "cable").string(); }
    std::string Events() const { return (dir_ / "events.jsonl").string(); }
    std::string Dump() const { return (dir_ / "flash.txt").string(); }
    const fs::path& Dir() const { return dir_; }

    // The simulator writes its log as it goes; give it a moment to catch up.
    bool WaitForEvent(const std::string& what, int count = 1) const {
        for (int i = 0; i < 300; ++i) {
            if (CountOf(ReadText(Events()), what) >= count) return true;
            usleep(10000);
        }
        return false;
    }
    // The event lines that contain what.
    std::vector<std::string> EventLines(const std::string& what) const {
        std::vector<std::string> lines;
        std::istringstream in(ReadText(Events()));
        for (std::string line; std::getline(in, line);)
            if (line.find(what) != std::string::npos) lines.push_back(line);
        return lines;
    }

private:
    testsupport::ScratchDir scratch_{"etarn-phone"}; // removed after the phone has ended
    fs::path dir_ = scratch_.Path();
    pid_t pid_ = -1;
};

} // namespace etarntest
