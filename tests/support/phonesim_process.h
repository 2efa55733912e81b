// phonesim as a child process of a test or a benchmark, the one way either starts the phone:
// it listens on a unix socket in a directory and writes its event log and flash dump there;
// with the object it is asked to end (SIGTERM) and waited for.
#pragma once

#include "process.h"
#include "scratch.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class PhonesimProcess {
public:
    struct Options {
        std::string program;                 // empty: phonesim beside this program
        std::string dir;                     // where its files go; empty: a scratch directory of its own
        std::string socket = "cable";        // names in dir (a name with a directory stands as it is)
        std::string events = "events.jsonl"; // empty: no event log
        std::string dump = "flash.txt";      // empty: no flash dump
        std::vector<std::string> args;       // further options as phonesim takes them: "--start", "tsw"
        std::vector<std::string> scenario;   // lines of a scenario file, dir/scenario, given after the args
        std::string output;                  // its standard output and error; empty: this process's
        bool quiet = false;                  // its standard output (not its errors) to /dev/null
    };
    explicit PhonesimProcess(const Options& options);
    ~PhonesimProcess();
    PhonesimProcess(const PhonesimProcess&) = delete;
    PhonesimProcess& operator=(const PhonesimProcess&) = delete;

    // Started, and its socket is there to connect to.
    bool Listening() const;
    std::string Address() const { return "unix:" + socket_; }
    const std::string& Dir() const { return dir_; }
    const std::string& Events() const { return events_; }
    const std::string& Dump() const { return dump_; }

    std::string EventLog() const;
    // The lines of the event log that hold `what`.
    std::vector<std::string> EventLines(const std::string& what) const;
    // The phone writes its log as it goes: a moment (3 s at most) for it to catch up.
    bool WaitForEvent(const std::string& what, int count = 1) const;

    // Gives the phone graceMs to end by itself (it does once its one connection has gone),
    // then asks it to end, and kills it when it has not after 10 s. Its log and dump stay.
    void Stop(int graceMs = 0);
    // The phone dies at once, in the middle of whatever it does.
    void Kill() { process_->Kill(); }

private:
    std::unique_ptr<ScratchDir> scratch_;
    std::string dir_, socket_, events_, dump_;
    std::unique_ptr<Process> process_;
    bool stopped_ = false;
};

// A phone that starts switched off, as a technician finds it, with the scenario's lines (a
// later "start" line overrides).
PhonesimProcess::Options SwitchedOffPhone(std::vector<std::string> scenario);

// A phone that serves one connection after another, configured by phonesim's keys as
// "key=value" ("chip=etarn", "service-link=silent"), given as its options.
PhonesimProcess::Options ServingPhone(const std::vector<std::string>& keyValues);

// A field of an event-log line ("event", "mi", "t"): its text, or "" when the line has none;
// as a number, -1 when it has none.
std::string EventField(const std::string& line, const std::string& name);
long EventNumber(const std::string& line, const std::string& name);

} // namespace testsupport
