#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

bool Changed(const EnvChanges& changes, const std::string& name) {
    for (const auto& change : changes)
        if (change.first == name) return true;
    return false;
}

int OpenForWriting(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

} // namespace

std::vector<std::string> ChildEnvironment(const EnvChanges& changes, bool inherit, bool keepEmpty) {
    std::vector<std::string> env;
    if (inherit) {
        for (char** e = environ; *e; ++e)
            if (!Changed(changes, NameOf(*e))) env.emplace_back(*e);
    } else if (!Changed(changes, "PATH")) {
        env.emplace_back("PATH=/usr/bin:/bin");
    }
    for (const auto& [name, value] : changes)
        if (keepEmpty || !value.empty()) env.push_back(name + "=" + value);
    return env;
}

pid_t Spawn(const SpawnSpec& spec) {
    std::vector<std::string> args = spec.args, env = spec.env;
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (argv.size() < 2) return -1;
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (spec.defaultSignals) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
    }
    if (spec.in >= 0) dup2(spec.in, 0);
    if (spec.out >= 0) dup2(spec.out, 1);
    if (spec.err >= 0) dup2(spec.err, 2);
    if (!spec.workDir.empty() && chdir(spec.workDir.c_str()) != 0) _exit(127);
    execvpe(argv[0], argv.data(), envp.data()); // a name without a directory is looked for on PATH
    _exit(127);
}

int ShellStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : -1;
}

Process::Process(const std::vector<std::string>& args, const Options& options) {
    SpawnSpec spec;
    spec.args = args;
    spec.env = ChildEnvironment(options.env, !options.wholeEnvironment);
    spec.workDir = options.workDir;
    spec.defaultSignals = options.defaultSignals;
    int keys[2] = {-1, -1};
    if (options.keyboard) {
        if (pipe2(keys, O_CLOEXEC) != 0) return;
        spec.in = keys[0];
    } else {
        spec.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    const int out = options.output.empty() ? -1 : OpenForWriting(options.output);
    const int err = options.mergeErrors ? out : options.errors.empty() ? -1 : OpenForWriting(options.errors);
    spec.out = out;
    spec.err = err;
    pid_ = Spawn(spec);
    for (const int fd : {spec.in, out, err == out ? -1 : err})
        if (fd >= 0) close(fd);
    keys_ = keys[1];
    if (keys_ >= 0) signal(SIGPIPE, SIG_IGN); // a child that ended before the keys came
}

Process::~Process() {
    if (pid_ > 0 && !ended_) Kill();
    CloseKeyboard();
}

bool Process::Type(const std::string& keys) const {
    return keys_ >= 0 && write(keys_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

void Process::CloseKeyboard() {
    if (keys_ >= 0) close(keys_);
    keys_ = -1;
}

void Process::Signal(int signal) const {
    if (pid_ > 0 && !ended_) kill(pid_, signal);
}

bool Process::Running() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    const pid_t r = wait4(pid_, &status, WNOHANG, &usage_);
    if (r == 0 || (r < 0 && errno == EINTR)) return true;
    ended_ = true;
    lost_ = r != pid_;
    raw_ = status;
    return false;
}

int Process::Wait(int timeoutMs) {
    if (pid_ <= 0) return -2;
    if (!ended_ && timeoutMs < 0) {
        int status = 0;
        pid_t r;
        while ((r = wait4(pid_, &status, 0, &usage_)) < 0 && errno == EINTR) {
        }
        ended_ = true;
        lost_ = r != pid_;
        raw_ = status;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lost_ ? -2 : ShellStatus(raw_);
}

void Process::Kill() {
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGKILL);
    int status = 0;
    if (wait4(pid_, &status, 0, &usage_) == pid_) raw_ = status;
    ended_ = true;
}

double Process::CpuSeconds() const {
    if (!ended_ || lost_) return 0;
    return static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
           static_cast<double>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
}

int RunToFile(const std::vector<std::string>& args, const std::string& workDir, const std::string& output) {
    Process::Options o;
    o.workDir = workDir;
    o.output = output;
    o.mergeErrors = true;
    return Process(args, o).Wait();
}

} // namespace testsupport
