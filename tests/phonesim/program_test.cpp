// The phonesim program as a child process: command line, scenario file, event log and dump.
#include "pc_side.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "simwire/simwire.h"
#include "simwire/socket.h"

#include <unistd.h>

// Runs the simulator as a real child process and judges it from outside, by its exit status, its
// printed text and the files it writes. Child spawns the program and reaps it, while the fixture
// gives each test a fresh directory for sockets, scenario and output. A test that reads output
// waits for the child first, because only an ended program has surely finished writing. The
// statuses expected here are 0 for a normal end, 1 for a socket path that cannot be taken and 2
// for bad options.
extern char** environ;

namespace {

// Owns one process: pid_ is positive from a successful spawn until Wait reaps it, and -1
// otherwise.
class Child {
public:
    // output: where standard output and error go ("" : inherited).
    explicit Child(const std::vector<std::string>& args, const std::string& output = "") {
        // posix_spawn wants a null-terminated array of non-const pointers. They point into args,
        // which outlives the call.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!output.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Must follow the open of descriptor 1, so that both streams share one file and one
            // write position.
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        // The program path comes from the build, so args[0] is only the name the child sees as its
        // own.
        if (posix_spawn(&pid_, PHONESIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // The guard matters: kill with -1 would signal every process the user may reach.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // Reaps the killed child, which would otherwise stay a zombie until the test program
            // ends.
            waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status, or -1 when the program is still running after the time.
    int Wait(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the number may be given to another process, so neither Terminate
                // nor the destructor may use it again.
                pid_ = -1;
                // A death by signal maps above 128, e.g. SIGTERM (15) gives 143, so it cannot pass
                // for a clean exit with 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Checked after waitpid, so even a wait of 0 ms notices a child that has already
            // ended.
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Also reached when the spawn failed or an earlier Wait already took the status.
        return -1;
    }
    // Tells that a process was created and not yet reaped; it may already have exited.
    bool Started() const { return pid_ > 0; }
    void Terminate() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }

private:
    pid_t pid_ = -1;
};

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison.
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
        // mkdtemp overwrites the X characters in place and needs a writable, null-terminated
        // buffer.
        tmpl.push_back(0);
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl.data();
    }
    // Each Child is a local of the test body, so it is gone before its directory is removed.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(ProgramTest, ServesOneConnectionFromAScenario) {
    {
        std::ofstream s(dir_ + "/phone.txt");
        s << "# update software already running\nstart = tsw\nrate = 115200\nframing = 8E1\nflash-units = 4\n";
    }
    const std::string address = "unix:" + dir_ + "/phone.sock";
    // Mixes the option forms: a separate value, a value after an equals sign, and a last option
    // with no value.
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
        // The 4 is the flash-units value of the scenario, low byte first, which shows that the
        // file was read.
        EXPECT_EQ(size.data, (std::vector<uint8_t>{4, 0}));
        ASSERT_EQ(pc.Exchange(0x55, {2, 2}).mi, 0x56);
        EXPECT_EQ(pc.SendFrame(pcside::Pc::DataRecord(0x020010, {0xDE, 0xAD})), 0x06);
    }
    // The PC hung up: the program ends by itself.
    EXPECT_EQ(child.Wait(5000), 0);
    // Compares the whole dump, so a byte written anywhere but at the two addresses of the record
    // fails too.
    EXPECT_EQ(ReadFile(dir_ + "/flash.txt"), "020010: de ad\n");
    const std::string events = ReadFile(dir_ + "/events.jsonl");
    // Matches raw text: a changed field order or added blanks in the log break this even if the
    // JSON means the same.
    EXPECT_NE(events.find("\"event\":\"mi_in\",\"mi\":\"0x21\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"event\":\"record\",\"address\":\"0x020010\",\"length\":2"), std::string::npos);
}

TEST_F(ProgramTest, RefusesBadOptionsAndEndsOnSigterm) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // The unknown option appears with and without a value, since its name must be refused before a
    // missing value is complained about.
    const Case cases[] = {
        {{"phonesim", "--listen", "unix:" + dir_ + "/a.sock", "--chip", "z80"}, "bad value for chip: z80"},
        {{"phonesim", "--bogus", "1"}, "unknown option --bogus"},
        {{"phonesim", "--bogus"}, "unknown option --bogus"},
        {{"phonesim", "--listen"}, "option --listen needs a value"},
        {{"phonesim"}, "--listen unix:PATH or tcp:127.0.0.1:PORT is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // The output file is truncated at each start, so a message from the previous case cannot
        // satisfy this one.
        Child bad(c.args, dir_ + "/out.txt");
        EXPECT_EQ(bad.Wait(3000), 2);
        EXPECT_NE(ReadFile(dir_ + "/out.txt").find(c.says), std::string::npos) << ReadFile(dir_ + "/out.txt");
    }
    Child help({"phonesim", "--help"}, dir_ + "/help.txt");
    EXPECT_EQ(help.Wait(3000), 0);
    const std::string usage = ReadFile(dir_ + "/help.txt");
    for (const char* key : {"usage: phonesim", "--listen", "--chip-type 0..5", "--text-instead POINT TEXT", "--prompt-block"}) {
        EXPECT_NE(usage.find(key), std::string::npos) << key;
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
    // A 0 rather than 143 shows that the program handles SIGTERM and ends in order.
    EXPECT_EQ(child.Wait(3000), 0);
}

TEST_F(ProgramTest, NeverReplacesAnythingButAStaleSocket) {
    const std::string file = dir_ + "/demo.phone";
    {
        std::ofstream f(file);
        f << "chip = tarn\n";
    }
    std::filesystem::create_directory(dir_ + "/folder");
    std::filesystem::create_symlink(file, dir_ + "/link");
    // The link points to the regular file, so following it must not lead to a replacement either.
    for (const std::string& path : {file, dir_ + "/folder", dir_ + "/link"}) {
        SCOPED_TRACE(path);
        Child child({"phonesim", "--listen", "unix:" + path}, dir_ + "/out.txt");
        EXPECT_EQ(child.Wait(3000), 1);
        EXPECT_NE(ReadFile(dir_ + "/out.txt").find("is not a socket"), std::string::npos) << ReadFile(dir_ + "/out.txt");
    }
    // The unchanged content shows that the file was neither truncated nor recreated.
    EXPECT_EQ(ReadFile(file), "chip = tarn\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/folder"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/link"));

    // A socket somebody listens on is not taken over; a stale one is.
    const std::string sock = dir_ + "/phone.sock";
    Child first({"phonesim", "--listen", "unix:" + sock, "--serve-forever"});
    // The second program must find the path in place, so this polls for up to about a second.
    for (int i = 0; i < 100 && !std::filesystem::exists(sock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Child second({"phonesim", "--listen", "unix:" + sock}, dir_ + "/out.txt");
    EXPECT_EQ(second.Wait(3000), 1);
    EXPECT_NE(ReadFile(dir_ + "/out.txt").find("another program listens there"), std::string::npos);
    first.Terminate();
    EXPECT_EQ(first.Wait(3000), 0);
    ASSERT_TRUE(std::filesystem::is_socket(sock)); // left behind: stale now
    Child third({"phonesim", "--listen", "unix:" + sock});
    {
        pcside::Pc pc("unix:" + sock);
        EXPECT_TRUE(pc.Connected());
    }
    // Without --serve-forever the program ends after its one connection.
    EXPECT_EQ(third.Wait(3000), 0);
}

TEST_F(ProgramTest, AConnectionRefusedAtTheGreetingIsSaidOnStandardError) {
    const std::string sock = "unix:" + dir_ + "/phone.sock";
    Child child({"phonesim", "--listen", sock}, dir_ + "/out.txt");
    std::string error;
    int fd = -1;
    // Connecting fails until the child listens, so it is retried for about two seconds; error
    // keeps the last reason.
    for (int i = 0; i < 100 && fd < 0; ++i) {
        fd = simwire::Connect(sock, error);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(fd, 0) << error;
    std::vector<uint8_t> notHello; // a PC that skips the greeting
    simwire::AppendLine(notHello, simwire::LineOf(57600, "8N1"));
    ASSERT_TRUE(simwire::WriteAll(fd, notHello.data(), notHello.size()));
    // The descriptor stays open during the wait, so the program ends because it refuses the
    // connection and not because the PC hung up.
    EXPECT_EQ(child.Wait(5000), 0);
    ::close(fd);
    EXPECT_NE(ReadFile(dir_ + "/out.txt").find("phonesim: connection refused: no HELLO from the PC"), std::string::npos)
        << ReadFile(dir_ + "/out.txt");
}

} // namespace
