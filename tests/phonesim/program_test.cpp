// The phonesim program as a child process: command line, scenario file, event log and dump.
#include "pc_side.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, PHONESIM_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status, or -1 when the program is still running after the time.
    int Wait(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    bool Started() const { return pid_ > 0; }
    void Terminate() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }

private:
    pid_t pid_ = -1;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmplText = (std::filesystem::temp_directory_path() / "phonesim_prog_XXXXXX").string();
        std::vector<char> tmpl(tmplText.begin(), tmplText.end());
        tmpl.push_back(0);
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl.data();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(ProgramTest, ServesOneConnectionFromAScenario) {
    {
        std::ofstream s(dir_ + "/phone.txt");
        s << "# update software already running\nstart = tsw\nrate = 115200\nframing = 8E1\nflash-units = 4\n";
    }
    const std::string address = "unix:" + dir_ + "/phone.sock";
    Child child({"phonesim", "--listen", address, "--scenario", dir_ + "/phone.txt", "--events",
                 dir_ + "/events.jsonl", "--flash-dump", dir_ + "/flash.txt", "--voltage=3000", "--pace", "no",
                 "--compression"});
    ASSERT_TRUE(child.Started());
    {
        pcside::Pc pc(address);
        ASSERT_TRUE(pc.Connected());
        pc.SetLine(115200, "8E1");
        const pcside::Block size = pc.Exchange(0x21, {});
        EXPECT_EQ(size.mi, 0x22);
        EXPECT_EQ(size.data, (std::vector<uint8_t>{4, 0}));
        ASSERT_EQ(pc.Exchange(0x55, {2, 2}).mi, 0x56);
        EXPECT_EQ(pc.SendFrame(pcside::Pc::DataRecord(0x020010, {0xDE, 0xAD})), 0x06);
    }
    // The PC hung up: the program ends by itself.
    EXPECT_EQ(child.Wait(5000), 0);
    EXPECT_EQ(ReadFile(dir_ + "/flash.txt"), "020010: de ad\n");
    const std::string events = ReadFile(dir_ + "/events.jsonl");
    EXPECT_NE(events.find("\"event\":\"mi_in\",\"mi\":\"0x21\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"event\":\"record\",\"address\":\"0x020010\",\"length\":2"), std::string::npos);
}

TEST_F(ProgramTest, RefusesBadOptionsAndEndsOnSigterm) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"phonesim", "--listen", "unix:" + dir_ + "/a.sock", "--chip", "z80"},
          std::vector<std::string>{"phonesim", "--bogus", "1"}, std::vector<std::string>{"phonesim"}}) {
        Child bad(args);
        EXPECT_EQ(bad.Wait(3000), 2) << args.back();
    }
    Child child({"phonesim", "--listen", "unix:" + dir_ + "/b.sock", "--serve-forever"});
    ASSERT_TRUE(child.Started());
    {
        pcside::Pc pc("unix:" + dir_ + "/b.sock");
        ASSERT_TRUE(pc.Connected());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(child.Wait(200), -1); // serves on
    child.Terminate();
    EXPECT_EQ(child.Wait(3000), 0);
}

} // namespace
