#include "phonesim_process.h"

#include "helpers.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

std::string In(const std::string& dir, const std::string& name) {
    return name.empty() || name.find('/') != std::string::npos ? name : dir + "/" + name;
}

} // namespace

PhonesimProcess::PhonesimProcess(const Options& options) {
    if (options.dir.empty()) scratch_ = std::make_unique<ScratchDir>("phone");
    dir_ = options.dir.empty() ? scratch_->Path() : options.dir;
    socket_ = In(dir_, options.socket);
    events_ = In(dir_, options.events);
    dump_ = In(dir_, options.dump);
    std::error_code ignored; // what an earlier phone in the directory left
    for (const std::string& f : {socket_, events_, dump_})
        if (!f.empty()) fs::remove(f, ignored);

    std::vector<std::string> args{options.program.empty() ? (BinDir() / "phonesim").string() : options.program,
                                  "--listen", Address()};
    if (!events_.empty()) args.insert(args.end(), {"--events", events_});
    if (!dump_.empty()) args.insert(args.end(), {"--flash-dump", dump_});
    args.insert(args.end(), options.args.begin(), options.args.end());
    if (!options.scenario.empty()) { // last: its lines stand over the options
        const std::string scenario = dir_ + "/scenario";
        std::ofstream out(scenario);
        for (const std::string& line : options.scenario) out << line << "\n";
        args.insert(args.end(), {"--scenario", scenario});
    }
    Process::Options run;
    run.output = options.quiet ? "/dev/null" : options.output;
    run.mergeErrors = !options.quiet && !options.output.empty();
    process_ = std::make_unique<Process>(args, run);
    for (int i = 0; i < 500 && process_->Running() && access(socket_.c_str(), F_OK) != 0; ++i) usleep(10000);
}

PhonesimProcess::~PhonesimProcess() { Stop(); }

bool PhonesimProcess::Listening() const { return process_->Started() && access(socket_.c_str(), F_OK) == 0; }

std::string PhonesimProcess::EventLog() const { return ReadFile(events_); }

std::vector<std::string> PhonesimProcess::EventLines(const std::string& what) const {
    std::vector<std::string> lines;
    std::istringstream in(EventLog());
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos) lines.push_back(line);
    return lines;
}

bool PhonesimProcess::WaitForEvent(const std::string& what, int count) const {
    for (int i = 0; i < 300; ++i) {
        if (CountOf(EventLog(), what) >= count) return true;
        usleep(10000);
    }
    return false;
}

void PhonesimProcess::Stop(int graceMs) {
    if (stopped_) return;
    stopped_ = true;
    if (process_->Running() && (graceMs <= 0 || process_->Wait(graceMs) == -1)) {
        process_->Signal(SIGTERM);
        if (process_->Wait(10000) == -1) process_->Kill();
    }
    unlink(socket_.c_str()); // nobody listens on it any more
}

PhonesimProcess::Options SwitchedOffPhone(std::vector<std::string> scenario) {
    PhonesimProcess::Options o;
    scenario.insert(scenario.begin(), "start = off");
    o.scenario = std::move(scenario);
    return o;
}

PhonesimProcess::Options ServingPhone(const std::vector<std::string>& keyValues) {
    PhonesimProcess::Options o;
    o.args.push_back("--serve-forever");
    for (const std::string& kv : keyValues) o.args.push_back("--" + kv);
    return o;
}

std::string EventField(const std::string& line, const std::string& name) {
    const std::regex re("\"" + name + "\":(\"([^\"]*)\"|(-?[0-9]+))");
    std::smatch m;
    if (!std::regex_search(line, m, re)) return "";
    return m[2].matched ? m[2].str() : m[3].str();
}

long EventNumber(const std::string& line, const std::string& name) {
    const std::string v = EventField(line, name);
    return v.empty() ? -1 : std::stol(v);
}

} // namespace testsupport
