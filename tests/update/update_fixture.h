// The update steps against the phone simulator running its update software, on COM1 of the
// virtual PC. Ends of the run are watched in a child process (a re-run of this test) whose
// phone, event log and console output lie in a directory the parent reads afterwards.
#pragma once

#include "console/messages.h"
#include "machine.h"
#include "console/serialtrace.h"
#include "console/trace.h"
#include "pcboot/bootfunc.h"
#include "pcboot/erase.h"
#include "pcboot/options.h"
#include "pcboot/report.h"
#include "pcboot/sendrec.h"
#include "progstate/progstate.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "vpc/vpc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace updatetest {

inline constexpr uint16_t kPort = 0; // COM1

inline std::string BinDir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    const std::string s(self);
    return s.substr(0, s.rfind('/') + 1);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// printf of a catalogue text, to compare with what the program printed.
template <typename... Args>
std::string Msg(uint16_t number, Args... args) {
    char text[1024];
    if constexpr (sizeof...(Args) == 0) {
        std::snprintf(text, sizeof text, "%s", MsgText(number));
    } else {
        std::snprintf(text, sizeof text, MsgText(number), args...);
    }
    return text;
}

// The MIs the phone received, in order ("0x32", ...), and each one's data bytes.
struct MiIn {
    std::string mi;
    std::string data;
};
inline std::vector<MiIn> MisIn(const std::string& events) {
    std::vector<MiIn> out;
    static const std::regex kLine(R"re("event":"mi_in".*"mi":"(0x[0-9A-Fa-f]+)".*"data":"([0-9A-Fa-f ]*)")re");
    std::istringstream in(events);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, kLine)) out.push_back({m[1], m[2]});
    }
    return out;
}
inline std::vector<std::string> MiSequence(const std::string& events) {
    std::vector<std::string> out;
    for (const auto& m : MisIn(events)) out.push_back(m.mi);
    return out;
}

// How a run ended in its child.
struct Ending {
    int status = -1;     // exit status as a shell sees it
    std::string output;  // the child's standard output
    std::string events;  // its phone's event log
};

// The directory a parent test handed to this process when it is a death-test child of it,
// read once at start (the test body sets the variable again for children of its own).
inline const std::string& InheritedChildDir() {
    static const std::string dir = [] {
        const char* child = std::getenv("UPDATE_TEST_CHILD");
        const std::string parentTag = std::to_string(getppid()) + ":";
        if (!child || std::string(child).rfind(parentTag, 0) != 0) return std::string();
        return std::string(child).substr(parentTag.size());
    }();
    return dir;
}

// A booted virtual PC with its module state fresh; COM1 is cabled as the caller says.
inline void BootMachine(const std::string& com2 = "none") {
    setenv("TAVO_TIME_SCALE", "10", 0);
    setenv("TAVO_COM2", com2.c_str(), 1);
    for (const char* v : {"TAVO_COM3", "TAVO_COM4"}) setenv(v, "none", 1);
    testsupport::BootOrResetMachine("test_update");
    ResetProgramState();
    TimerCalibrate();
    MsgSetLanguage(1);
    SetFileMode(1);
}

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        MsgSetLanguage(1); // the expected texts are made here, before the machine is booted
        inChild_ = !InheritedChildDir().empty();
        if (inChild_) {
            dir_ = InheritedChildDir();
        } else {
            char dir[] = "/tmp/update-test-XXXXXX";
            dir_ = mkdtemp(dir);
        }
    }

    // No phone: COM1 has no cable.
    void StartWithoutPhone() {
        setenv("TAVO_COM1", "none", 1);
        BootMachine();
    }

    // The phone runs its update software (Tarn: 8E1, E-Tarn: 8N1, both 115200 baud).
    void StartPhone(const std::vector<std::string>& scenario, const std::string& chip = "tarn") {
        const std::string socket = dir_ + "/cable";
        const bool etarn = chip == "etarn" || chip == "etarnplus";
        {
            std::ofstream s(dir_ + "/scenario");
            for (const auto& line : scenario) s << line << "\n";
        }
        phone_ = fork();
        if (phone_ == 0) {
            const std::string sim = BinDir() + "phonesim";
            const std::string events = dir_ + "/events.jsonl";
            const std::string dump = dir_ + "/flash.txt";
            const std::string scen = dir_ + "/scenario";
            execl(sim.c_str(), sim.c_str(), "--listen", ("unix:" + socket).c_str(), "--start", "tsw", "--chip",
                  chip.c_str(), "--rate", "115200", "--framing", etarn ? "8N1" : "8E1", "--events", events.c_str(),
                  "--flash-dump", dump.c_str(), "--scenario", scen.c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) usleep(10000);
        ASSERT_EQ(access(socket.c_str(), F_OK), 0) << "phonesim did not start";
        setenv("TAVO_COM1", ("unix:" + socket).c_str(), 1);
        BootMachine(com2_);
        ComOpen(kPort, 1, etarn ? kFramingNone : kFramingEven, 0);
        ComSetRts(kPort, 1);
        SetTerminationPort(kPort);
    }
    // Ends the phone and forgets its log, so that the next StartPhone begins afresh.
    void StopPhone() {
        ComClose(kPort);
        if (phone_ > 0) {
            kill(phone_, SIGTERM);
            waitpid(phone_, nullptr, 0);
            phone_ = -1;
        }
        for (const char* f : {"/cable", "/events.jsonl", "/flash.txt", "/scenario"}) unlink((dir_ + f).c_str());
    }
    void TearDown() override {
        StopPhone();
        if (!inChild_ && !dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string Events() { return ReadFile(dir_ + "/events.jsonl"); }
    // The simulator writes its log as it goes; give it a moment to catch up.
    bool WaitForEvent(const std::string& what, int count = 1) {
        for (int i = 0; i < 300; ++i) {
            if (CountOf(Events(), what) >= count) return true;
            usleep(10000);
        }
        return false;
    }

    // Runs the statement in a child (this test run again up to it), which must end the run.
    template <typename F>
    Ending Ends(F statement) {
        const std::string childDir = dir_ + "/child" + std::to_string(++children_);
        std::filesystem::create_directories(childDir);
        setenv("UPDATE_TEST_CHILD", (std::to_string(getpid()) + ":" + childDir).c_str(), 1);
        int status = -1;
        EXPECT_EXIT(
            {
                // What the run prints goes where the parent reads it.
                const int fd = open((dir_ + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(fd, 1);
                close(fd);
                statement();
            },
            ([&status](int s) {
                status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
                return true;
            }),
            "");
        unsetenv("UPDATE_TEST_CHILD");
        Ending e;
        e.status = status;
        e.output = ReadFile(childDir + "/output");
        // The child's phone ends with the child's connection; its log is complete by then.
        const std::string log = childDir + "/events.jsonl";
        if (std::filesystem::exists(log))
            for (int i = 0; i < 300 && CountOf(ReadFile(log), "\"disconnect\"") == 0; ++i) usleep(10000);
        e.events = ReadFile(log);
        return e;
    }

    std::string com2_ = "none"; // the cable of COM2 (the trace port) for the next StartPhone
    int children_ = 0;
    bool inChild_ = false;
    pid_t phone_ = -1;
    std::string dir_;
    uint8_t answer_[kAnswerBufferSize] = {};
};

} // namespace updatetest
