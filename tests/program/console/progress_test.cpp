// Progress for a person at a terminal: the texts of the rate, the times and the phase lengths,
// and that they reach a terminal and never a pipe.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "console/progress.h"
#include "report/exitcodes.h"

namespace {
}

namespace {

namespace fs = std::filesystem;

TEST(Progress, RecordsRateAndTimes) {
    struct {
        uint32_t done, total, elapsedMs;
        std::string want;
    } cases[] = {
        {0, 1000, 5000, ""},     // nothing moved yet
        {1000, 2000, 999, ""},   // too soon for a rate
        {12800, 262144, 1000, "   102.4 kbit/s  0:01 so far  0:19 left "},
        {131072, 262144, 10000, "   104.9 kbit/s  0:10 so far  0:10 left "},
        {262144, 262144, 20000, "   104.9 kbit/s  0:20 so far  0:00 left "},
        {14400, 0, 2000, "    57.6 kbit/s  0:02 so far"}, // total unknown (no data check)
        {1440000, 2880000, 100000, "   115.2 kbit/s  1:40 so far  1:40 left "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total) + " in " + std::to_string(c.elapsedMs));
        EXPECT_EQ(RecordsRateText(c.done, c.total, c.elapsedMs), c.want);
    }
}

TEST(Progress, PhaseLengths) {
    EXPECT_EQ(PhaseLengthText("contact", 2345), "contact 2.3 s");
    EXPECT_EQ(PhaseLengthText("boot", 59999), "boot 59.9 s");
    EXPECT_EQ(PhaseLengthText("records", 64250), "records 1:04.2");
}

// The wake-up of a Tarn phone waits until ESC: on a terminal the program says so, into a pipe
// it prints its lines alone.
TEST(Progress, WaitNoticeOnATerminalOnly) {
    const fs::path dir = fs::temp_directory_path() / ("progress_test_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "TAVO.INI") << "LANGUAGE = ENGLISH\nTRACEMODUS = DISABLED\n";
    std::ofstream(dir / "payload.bin") << std::string(300, '\x5A');
    std::ofstream(dir / "image.txt") << "HeaderVersion = 100\nRequiredToolVersion = 191\nSwDate = 12.05.99\n"
                                        "SwTime = 14:30:00\nChipType = 0\nSwType = 0\nLocater = 0x200000 0x3FFFFF\n"
                                        "Payload = payload.bin\nLoadAddress = 0x200000\n";
    ChildProcess tool({XBITOOL_EXE, "build", (dir / "image.txt").string(), (dir / "S25.XBI").string()});
    ASSERT_EQ(tool.Wait(), 0);
    const std::string notice = "(waiting for the phone's boot ROM to answer; ESC ends the wait)";

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("TAVO_COM1", "unplugged", 1);
        for (const char* p : {"TAVO_COM2", "TAVO_COM3", "TAVO_COM4"}) setenv(p, "none", 1);
        setenv("NO_COLOR", "1", 1);
        setenv("TAVO_TIME_SCALE", "20", 1);
        unsetenv("VCBINI");
        execl(TAVO_EXE, TAVO_EXE, "/nocheck", "S25", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    bool escSent = false;
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break; // EIO once the program has ended
        screen.append(buffer, static_cast<size_t>(n));
        if (!escSent && screen.find(notice) != std::string::npos) {
            escSent = write(master, "\x1b", 1) == 1;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(escSent) << screen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == ExitStatus(302)) << screen;
    EXPECT_EQ(screen.find("[boot "), std::string::npos) << "a failed boot ends no phase\n" << screen;

    ChildProcess piped({TAVO_EXE, "/nocheck", "S25"},
                       {{"TAVO_COM1", "unplugged"}, {"TAVO_COM2", "none"}, {"TAVO_COM3", "none"},
                        {"TAVO_COM4", "none"}, {"VCBINI", ""}, {"NO_COLOR", "1"}, {"TAVO_TIME_SCALE", "20"}},
                       dir.string());
    piped.Write("\x1b");
    piped.CloseInput();
    EXPECT_EQ(piped.Wait(20000), ExitStatus(302));
    EXPECT_EQ(piped.Output().find("waiting for"), std::string::npos) << piped.Output();
    fs::remove_all(dir);
}

} // namespace
