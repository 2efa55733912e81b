#include "test_files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

// The child of a "threadsafe" death test runs the test afresh and ends by _exit, past every
// destructor: the directories it makes go inside the parent's, which the parent removes. The
// variable names the parent's process and directory.
constexpr const char* kOuterVariable = "XBITEST_OUTER";

std::string OuterDirOfParent() {
    const char* outer = std::getenv(kOuterVariable);
    if (outer == nullptr) return "";
    char* end = nullptr;
    const long pid = std::strtol(outer, &end, 10);
    if (end == outer || *end != ':' || pid != static_cast<long>(getppid())) return "";
    std::error_code ec;
    return std::filesystem::is_directory(end + 1, ec) ? std::string(end + 1) : std::string();
}

std::string OuterValue(const std::string& dir) { return std::to_string(getpid()) + ":" + dir; }

} // namespace

TempDir::TempDir() {
    const std::string outer = OuterDirOfParent();
    const std::filesystem::path base = outer.empty() ? std::filesystem::temp_directory_path()
                                                     : std::filesystem::path(outer);
    std::string pattern = (base / "xbitest.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (outer.empty()) setenv(kOuterVariable, OuterValue(path_).c_str(), 1);
}

TempDir::~TempDir() {
    const char* outer = std::getenv(kOuterVariable);
    if (outer != nullptr && OuterValue(path_) == outer) unsetenv(kOuterVariable);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string full = File(name);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return full;
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
    return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

namespace {
int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}
} // namespace

ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& workDir,
                         const std::vector<std::string>& env, int timeoutMs) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> envCopy;
    for (char** e = environ; *e; ++e) envCopy.emplace_back(*e);
    envCopy.insert(envCopy.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : envCopy) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const int devNull = ::open("/dev/null", 0);
        if (devNull >= 0) dup2(devNull, 0);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    ProgramResult result;
    const int64_t deadline = NowMs() + timeoutMs;
    bool killed = false;
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = poll(&p, 1, killed ? 1000 : static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            if (killed) break;
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    if (!killed && NowMs() > deadline) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
