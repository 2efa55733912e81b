#include "program.h"

#include "process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

ProgramRun RunProgram(const std::vector<std::string>& args, const ProgramOptions& options) {
    // The input is a file read from the start, or a pipe the keys come through later (typed
    // while the program waits); the pipe ends when they are written.
    std::FILE* input = nullptr;
    int inPipe[2] = {-1, -1};
    if (options.inputAfterMs > 0) {
        if (pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    } else {
        input = std::tmpfile();
        if (input == nullptr) throw std::runtime_error("no file for the input");
        std::fwrite(options.input.data(), 1, options.input.size(), input);
        std::fflush(input);
        std::rewind(input);
    }

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    SpawnSpec spec;
    spec.args = args;
    spec.env = ChildEnvironment(EnvChanges(options.env.begin(), options.env.end()), options.inheritEnvironment, true);
    spec.workDir = options.workDir;
    spec.in = input ? fileno(input) : inPipe[0];
    spec.out = outPipe[1];
    spec.err = options.mergeOutput ? outPipe[1] : errPipe[1];
    const pid_t pid = Spawn(spec);
    if (pid < 0) throw std::runtime_error("fork failed");
    close(outPipe[1]);
    close(errPipe[1]);
    if (input) std::fclose(input);
    if (inPipe[0] >= 0) close(inPipe[0]);

    ProgramRun run;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(options.timeoutMs);
    const auto typeAt = start + std::chrono::milliseconds(options.inputAfterMs);
    bool killed = false;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        if (inPipe[1] >= 0 && Clock::now() >= typeAt) {
            signal(SIGPIPE, SIG_IGN); // a program that ended before the keys came
            (void)!write(inPipe[1], options.input.data(), options.input.size());
            close(inPipe[1]);
            inPipe[1] = -1;
        }
        auto until = inPipe[1] >= 0 ? std::min(deadline, typeAt) : deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (Clock::now() >= deadline && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        const int ready = poll(fds, 2, killed ? 1000 : static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            if (killed) break; // a grandchild may hold the pipe open: stop reading
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    if (inPipe[1] >= 0) close(inPipe[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace testsupport
