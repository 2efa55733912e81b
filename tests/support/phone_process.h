// A real phonesim process for one test: it listens on a unix socket in a scratch directory,
// writes its event log and flash dump there, and is ended with the test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class PhoneProcess {
public:
    // options: phonesim's keys as "key=value" ("chip=etarn", "service-link=silent").
    PhoneProcess(const std::filesystem::path& program, const std::vector<std::string>& options) {
        std::string pattern = (std::filesystem::temp_directory_path() / "phone-XXXXXX").string();
        dir_ = mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path("/tmp");
        socket_ = (dir_ / "cable").string();
        std::vector<std::string> args{program.string(), "--listen", "unix:" + socket_, "--serve-forever",
                                      "--events", Events().string(), "--flash-dump", Dump().string()};
        for (const std::string& o : options) args.push_back("--" + o);
        // The pointers go into the strings of args, so args must be complete by now: a later
        // push_back could move them. Both arrays are ready before the fork, and the child only has
        // to call execv.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // An empty standard input keeps the phone from taking keys meant for the test process.
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) dup2(null, 0);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the destructors and exit handlers, which
            // belong to the test process.
            _exit(127);
        }
        // Waits up to 500 x 10 ms, about 5 s, for the socket's name, and gives up without an
        // error: the test finds out by Started().
        for (int i = 0; i < 500 && access(socket_.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~PhoneProcess() {
        if (pid_ > 0) {
            // The process is waited for, without a time limit, before its directory goes, so it
            // can write nothing there during the removal.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    PhoneProcess(const PhoneProcess&) = delete;
    PhoneProcess& operator=(const PhoneProcess&) = delete;

    // Tells only that the socket's name exists, not that the process is still running.
    bool Started() const { return access(socket_.c_str(), F_OK) == 0; }
    std::string Address() const { return "unix:" + socket_; }
    std::filesystem::path Events() const { return dir_ / "events.jsonl"; }
    std::filesystem::path Dump() const { return dir_ / "flash.txt"; }
    const std::filesystem::path& Dir() const { return dir_; }

    static std::string Read(const std::filesystem::path& p) {
        // A file that cannot be opened reads as an empty string, so a log not yet written simply
        // counts 0 events.
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string EventLog() const { return Read(Events()); }
    // The log is written as the phone goes; a moment for it to catch up.
    bool WaitForEvent(const std::string& what, int count = 1) const {
        // Up to 300 x 10 ms, about 3 s. The whole log is read again each time, so count is the
        // total since the phone started: to see a second event of a kind, ask for 2.
        for (int i = 0; i < 300; ++i) {
            if (Count(EventLog(), what) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        // The search goes on one character after each hit, so overlapping hits count: "aa" is
        // found twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

private:
    std::filesystem::path dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

} // namespace testsupport
