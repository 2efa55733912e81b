// Runs the real program as a child in a scratch directory, with separate standard output
// and standard error, a fixed environment and a time limit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavo_test {

namespace fs = std::filesystem;

// The directory of the test binary: the build's bin/, where the program lives too.
inline fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

struct RunResult {
    int status = -1; // exit status, -1 when killed or not exited normally
    std::string out, err;
};

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A scratch directory, removed with everything in it at the end.
class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "tavo-cli-XXXXXX").string();
        dir_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~Scratch() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& Dir() const { return dir_; }

private:
    fs::path dir_;
};

// env: the whole environment of the child besides PATH (no ports unless set here); input:
// what standard input reads (the keys a user types), then its end.
inline RunResult RunProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                      std::map<std::string, std::string> env = {}, int timeoutMs = 20000,
                      const std::string& input = "") {
    for (const char* com : {"TAVO_COM1", "TAVO_COM2", "TAVO_COM3", "TAVO_COM4"})
        if (!env.count(com)) env[com] = "none";
    const fs::path outFile = cwd / ".stdout", errFile = cwd / ".stderr", inFile = cwd / ".stdin";
    WriteFile(inFile, input);

    std::vector<std::string> argStore{program.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore{"PATH=/usr/bin:/bin"};
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    for (auto& e : envStore) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    RunResult r;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(inFile.c_str(), O_RDONLY);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) return r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(outFile);
    r.err = ReadAll(errFile);
    std::error_code ec;
    fs::remove(outFile, ec);
    fs::remove(errFile, ec);
    fs::remove(inFile, ec);
    return r;
}

} // namespace tavo_test
