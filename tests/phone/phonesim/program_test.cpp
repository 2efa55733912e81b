// The phonesim program as a child process: command line, scenario file, event log and dump.
#include "helpers.h"
#include "pc_side.h"
#include "process.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "simwire/simwire.h"
#include "simwire/socket.h"

#include <unistd.h>

namespace {

// phonesim as a child of the test; output: where its standard output and error go ("":
// this process's).
class Child : public testsupport::Process {
public:
    explicit Child(std::vector<std::string> args, const std::string& output = "")
        : Process(Program(std::move(args)), Output(output)) {}
    void Terminate() { Signal(SIGTERM); }

private:
    static std::vector<std::string> Program(std::vector<std::string> args) {
        args[0] = PHONESIM_PROGRAM;
        return args;
    }
    static Options Output(const std::string& output) {
        Options o;
        o.output = output;
        o.mergeErrors = !output.empty();
        return o;
    }
};

using testsupport::ReadFile;

class ProgramTest : public ::testing::Test {
protected:
    testsupport::ScratchDir scratch_{"phonesim-prog"};
    std::string dir_ = scratch_.Path();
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
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"phonesim", "--listen", "unix:" + dir_ + "/a.sock", "--chip", "z80"}, "bad value for chip: z80"},
        {{"phonesim", "--bogus", "1"}, "unknown option --bogus"},
        {{"phonesim", "--bogus"}, "unknown option --bogus"},
        {{"phonesim", "--listen"}, "option --listen needs a value"},
        {{"phonesim"}, "--listen unix:PATH or tcp:127.0.0.1:PORT is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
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
    for (const std::string& path : {file, dir_ + "/folder", dir_ + "/link"}) {
        SCOPED_TRACE(path);
        Child child({"phonesim", "--listen", "unix:" + path}, dir_ + "/out.txt");
        EXPECT_EQ(child.Wait(3000), 1);
        EXPECT_NE(ReadFile(dir_ + "/out.txt").find("is not a socket"), std::string::npos) << ReadFile(dir_ + "/out.txt");
    }
    EXPECT_EQ(ReadFile(file), "chip = tarn\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/folder"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/link"));

    // A socket somebody listens on is not taken over; a stale one is.
    const std::string sock = dir_ + "/phone.sock";
    Child first({"phonesim", "--listen", "unix:" + sock, "--serve-forever"});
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
    EXPECT_EQ(third.Wait(3000), 0);
}

TEST_F(ProgramTest, AConnectionRefusedAtTheGreetingIsSaidOnStandardError) {
    const std::string sock = "unix:" + dir_ + "/phone.sock";
    Child child({"phonesim", "--listen", sock}, dir_ + "/out.txt");
    std::string error;
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; ++i) {
        fd = simwire::Connect(sock, error);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(fd, 0) << error;
    std::vector<uint8_t> notHello; // a PC that skips the greeting
    simwire::AppendLine(notHello, simwire::LineOf(57600, "8N1"));
    ASSERT_TRUE(simwire::WriteAll(fd, notHello.data(), notHello.size()));
    EXPECT_EQ(child.Wait(5000), 0);
    ::close(fd);
    EXPECT_NE(ReadFile(dir_ + "/out.txt").find("phonesim: connection refused: no HELLO from the PC"), std::string::npos)
        << ReadFile(dir_ + "/out.txt");
}

} // namespace
