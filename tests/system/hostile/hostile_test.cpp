// Inputs no program may take whole, outputs no program may write through a link, and standard
// output on a full disk: each run ends within seconds, within a memory bound, with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "helpers.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// Starts the programs as child processes in a scratch directory that SetUp makes anew for each
// test and fills with settings, a small image, a pipe, a directory and a victim file. Run bounds
// memory and time and returns status and output, which the tests compare with tables of InputCase.
// Where a phone simulator has to stay up, the tests start ChildProcess themselves, wait for the
// socket, send SIGTERM and check the status. The link tests point output names at the victim and
// look afterwards whether its text is unchanged and the link replaced.
constexpr bool kSanitized = true; // the sanitizer reserves terabytes of address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test stands in its own nested #if because a preprocessor without __has_feature could not
// parse the call, even behind a defined() in the same condition.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Address space a run may take: a program that read its input whole would pass it at once.
constexpr int kMemoryKiB = 400 * 1024;
constexpr int kRunMs = 15000;

struct Result {
    int status;
    std::string output;
};

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        // Process number and test name together keep tests that run side by side out of each
        // other's files.
        dir_ = fs::temp_directory_path() / ("hostile_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "adir");
        Write("victim", "precious\n");
        Write("TAVO.INI", "LANGUAGE = ENGLISH\n");
        Write("payload.bin", std::string(1000, 'p'));
        Write("image.txt", "HeaderVersion = 100\nRequiredToolVersion = 191\nSwDate = 12.05.99\nSwTime = 14:30:00\n"
                           "ChipType = 0\nSwType = 0\nStampAddress = 0x01FFE0\nPayload = payload.bin\n"
                           "LoadAddress = 0x010000\n");
        // Needs image.txt and payload.bin from the lines above. A failed ASSERT in SetUp keeps the
        // test body from running, so no test works with a missing image.
        ASSERT_EQ(Run({XBITOOL_EXE, "build", "image.txt", "S25.XBI"}).status, 0);
        // Nobody writes to this pipe, so a program that simply opened it for reading would hang
        // until its time is up.
        ASSERT_EQ(::mkfifo(Path("afifo").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::string& text) const { testsupport::WriteFile(dir_ / name, text); }
    std::string Read(const std::string& name) const { return testsupport::ReadFile(dir_ / name); }
    // A file of that size that takes no disk (its bytes are NUL).
    void Sparse(const std::string& name, uintmax_t size) const {
        // resize_file needs an existing file. Opening it this way also empties one that is there,
        // such as the TAVO.INI from SetUp, so that only NUL bytes remain.
        std::ofstream(dir_ / name).close();
        fs::resize_file(dir_ / name, size);
    }
    void Link(const std::string& name) const { fs::create_symlink(dir_ / "victim", dir_ / name); }
    // Both halves are needed: the victim keeps its text, and the name is now a file of its own.
    // symlink_status does not follow links, so a link left in place counts as a failure.
    bool VictimUntouched(const std::string& link) const {
        return Read("victim") == "precious\n" && fs::is_regular_file(fs::symlink_status(dir_ / link));
    }

    // The program in the scratch directory, its address space bounded; its standard output
    // goes where stdoutTo says, else to the test with its standard error.
    Result Run(const std::vector<std::string>& args, const std::string& stdoutTo = "") const {
        // ulimit -v counts in KiB, so the bound is 400 MiB. It is set in the shell and passes to
        // the program through exec.
        std::string script = kSanitized ? "" : "ulimit -v " + std::to_string(kMemoryKiB) + "; ";
        // The order of the redirections matters: 2>&1 first ties standard error to the test's
        // pipe, and only then does standard output move to the file. The other way round both
        // would land in the file and the message would be lost. With exec the status is the
        // program's own.
        script += stdoutTo.empty() ? "exec \"$@\" 2>&1" : "exec \"$@\" 2>&1 >" + stdoutTo;
        // The last "sh" becomes $0, so the program and its arguments start at $1 and reach "$@"
        // without any quoting.
        std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess child(argv, {{"TAVO_COM1", "none"}, {"TAVO_COM2", "none"}, {"TAVO_COM3", "none"},
                                  {"TAVO_COM4", "none"}, {"TMP", dir_.string()}, {"VCBINI", ""}, {"NO_COLOR", "1"}},
                           dir_.string());
        const int status = child.Wait(kRunMs);
        return {status, child.Output()};
    }

    // Also the working directory of Run, which is why the cases can use bare file names.
    fs::path dir_;
};

// Counts newlines, so a last line without its end is not counted.
size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// args begins with the program's path. message is a part of the expected output, not the whole of
// it; an empty one matches anything.
struct InputCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
};

void ExpectRefused(const InputCase& c, const Result& r) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_LE(Lines(r.output), 3u) << r.output;
}

TEST_F(Hostile, XbitoolRefusesInputsItCannotHoldWhole) {
    Write("zero.txt", "Payload = /dev/zero\nLoadAddress = 0\n");
    Write("dirpayload.txt", "Payload = adir\nLoadAddress = 0\n");
    // One byte past the limit of 1048576 that the message names.
    Sparse("huge.txt", (1u << 20) + 1);
    // 16777217 bytes, one more than 24 bits can address from 0.
    Sparse("huge.bin", 0x1000001);
    Write("wide.dump", "010000: 1FF\n");
    Write("twice.dump", "010000: 70\n010000: 70\n");
    Write("rubbish.dump", "010000: 70 zz\n");
    Sparse("huge.dump", (64u << 20) + 1);
    // Statuses and messages are those of a refusal. The last case pairs the bad image with a dump
    // that is refused as well, and the message about the image must still appear.
    const InputCase cases[] = {
        {"description is a device", {XBITOOL_EXE, "build", "/dev/zero", "o.XBI"}, 1, "/dev/zero: is a device"},
        {"description is a directory", {XBITOOL_EXE, "build", "adir", "o.XBI"}, 1, "adir: is a directory"},
        {"description is a pipe", {XBITOOL_EXE, "build", "afifo", "o.XBI"}, 1, "afifo: is a pipe"},
        {"description too large", {XBITOOL_EXE, "build", "huge.txt", "o.XBI"}, 1, "description larger than 1048576 bytes"},
        {"payload is a device", {XBITOOL_EXE, "build", "zero.txt", "o.XBI"}, 1, "/dev/zero: is a device"},
        {"payload is a directory", {XBITOOL_EXE, "build", "dirpayload.txt", "o.XBI"}, 1, "adir: is a directory"},
        {"records of a device", {XBITOOL_EXE, "records", "/dev/zero", "0", "o.rec"}, 1, "/dev/zero: is a device"},
        {"records beyond 24 bits", {XBITOOL_EXE, "records", "huge.bin", "0", "o.rec"}, 1, "payload larger than 16777216"},
        {"dump is a device", {XBITOOL_EXE, "compare", "S25.XBI", "/dev/zero"}, 1, "/dev/zero: is a device"},
        {"dump is a directory", {XBITOOL_EXE, "compare", "S25.XBI", "adir"}, 1, "adir: is a directory"},
        {"dump is a pipe", {XBITOOL_EXE, "compare", "S25.XBI", "afifo"}, 1, "afifo: is a pipe"},
        {"dump too large", {XBITOOL_EXE, "compare", "S25.XBI", "huge.dump"}, 1, "flash dump larger than 67108864"},
        {"dump byte of three digits", {XBITOOL_EXE, "compare", "S25.XBI", "wide.dump"}, 1, "\"1FF\" is not a byte"},
        {"dump byte not hex", {XBITOOL_EXE, "compare", "S25.XBI", "rubbish.dump"}, 1, "\"zz\" is not a byte"},
        {"dump line twice", {XBITOOL_EXE, "compare", "S25.XBI", "twice.dump"}, 1,
         "twice.dump:2: the byte at 0x010000 appears a second time"},
        {"image is a device", {XBITOOL_EXE, "compare", "/dev/zero", "twice.dump"}, 1, "/dev/zero: is not a regular file"},
    };
    for (const InputCase& c : cases) {
        const Result r = Run(c.args);
        ExpectRefused(c, r);
        // A read failure is no comparison result.
        EXPECT_EQ(r.output.find("flash dump differs"), std::string::npos) << c.name << ": " << r.output;
        // The cases share these output names, so a file left by one refused run would be blamed on
        // the next if this were checked only at the end.
        EXPECT_FALSE(fs::exists(dir_ / "o.XBI") || fs::exists(dir_ / "o.rec")) << c.name;
    }
}

TEST_F(Hostile, PhonesimRefusesScenariosItCannotHoldWhole) {
    Sparse("huge.phone", (1u << 20) + 1);
    const std::string listen = "unix:" + Path("phone.sock");
    const InputCase cases[] = {
        {"device", {PHONESIM_EXE, "--listen", listen, "--scenario", "/dev/zero"}, 2, "/dev/zero: is a device"},
        {"directory", {PHONESIM_EXE, "--listen", listen, "--scenario", dir_.string()}, 2, ": is a directory"},
        {"pipe", {PHONESIM_EXE, "--listen", listen, "--scenario", "afifo"}, 2, "afifo: is a pipe"},
        {"too large", {PHONESIM_EXE, "--listen", listen, "--scenario", "huge.phone"}, 2,
         "huge.phone: scenario larger than 1048576 bytes"},
    };
    for (const InputCase& c : cases) {
        ExpectRefused(c, Run(c.args));
        // A refused scenario must leave no socket behind that a client could take for a running
        // phone.
        EXPECT_FALSE(fs::exists(dir_ / "phone.sock")) << c.name;
    }
}

// TAVO.INI past its limit is refused unread, with one line; within it, rubbish is reported
// character by character only up to a bound.
TEST_F(Hostile, TavoIniIsBoundedAndRubbishIsReportedOnce) {
    // One GiB of NUL bytes, well above the 400 MiB that a run may take where the bound is set.
    Sparse("TAVO.INI", uintmax_t{1} << 30);
    Result r = Run({TAVO_EXE, "/i", "S25.XBI"});
    EXPECT_EQ(r.status, 205) << r.output;
    EXPECT_NE(r.output.find("TAVO.INI: longer than 65536 bytes"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Zeile"), std::string::npos) << r.output;

    Sparse("TAVO.INI", 60000);
    r = Run({TAVO_EXE, "/i", "S25.XBI"});
    EXPECT_EQ(r.status, 0) << r.output;
    size_t reports = 0;
    for (size_t at = r.output.find("Zeile 1: Unbekanntes Zeichen"); at != std::string::npos;
         at = r.output.find("Zeile 1: Unbekanntes Zeichen", at + 1))
        ++reports;
    // Twenty single reports and the closing one, which begins with the same words and is therefore
    // counted by the loop too.
    EXPECT_EQ(reports, 21u) << r.output.substr(0, 2000);
    EXPECT_NE(r.output.find("Zeile 1: Unbekanntes Zeichen; weitere werden nicht gemeldet\n"), std::string::npos);
}

TEST_F(Hostile, OutputsReplaceALinkAndNeverWriteThroughIt) {
    for (const char* name : {"built.XBI", "packed", "tsw.rec", "flash.txt", "events.jsonl"}) Link(name);
    // The output name must come last in args, because the checks below take it from back().
    const InputCase cases[] = {
        {"build", {XBITOOL_EXE, "build", "image.txt", "built.XBI"}, 0, ""},
        {"pack", {XBITOOL_EXE, "pack", "S25.XBI", "payload.bin", "packed"}, 0, ""},
        {"records", {XBITOOL_EXE, "records", "payload.bin", "0x8000", "tsw.rec"}, 0, ""},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(VictimUntouched(c.args.back())) << Read("victim");
        // Shows that the new file holds real output; the victim's own text is only nine bytes
        // long.
        EXPECT_GT(fs::file_size(dir_ / c.args.back()), 100u);
    }
    EXPECT_EQ(fs::status(dir_ / "packed").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    // phonesim writes its event log at the start and its dump at the end.
    ChildProcess phone({PHONESIM_EXE, "--listen", "unix:" + Path("phone.sock"), "--events", Path("events.jsonl"),
                        "--flash-dump", Path("flash.txt")});
    // Waits up to 500 times 10 ms, five seconds, for the socket as the sign that phonesim is up; a
    // signal sent at once could arrive during its start. If the socket never comes, the loop just
    // ends and the checks below decide.
    for (int i = 0; i < 500 && !fs::exists(dir_ / "phone.sock"); ++i) usleep(10000);
    phone.Signal(SIGTERM);
    EXPECT_EQ(phone.Wait(kRunMs), 0) << phone.Output();
    EXPECT_TRUE(VictimUntouched("events.jsonl"));
    EXPECT_TRUE(VictimUntouched("flash.txt"));
    EXPECT_NE(Read("events.jsonl").find("\"event\":\"listen\""), std::string::npos);
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".XXXX"), std::string::npos) << e.path();
}

// Tests the mode from both sides: an umask of 000 must not widen the default 0600, and an umask of
// 077 must not narrow the 0660 that was asked for.
TEST_F(Hostile, PhonesimSocketIsPrivateWhateverTheUmask) {
    struct Case {
        const char* umask;
        std::vector<std::string> extra;
        fs::perms expected;
    } cases[] = {
        {"000", {}, fs::perms::owner_read | fs::perms::owner_write},
        {"077", {"--socket-mode", "0660"},
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.umask);
        // The umask is set in a shell that then becomes phonesim by exec, so the test's own umask
        // stays as it is.
        std::vector<std::string> args = {"/bin/sh", "-c", std::string("umask ") + c.umask + "; exec \"$@\"", "sh",
                                         PHONESIM_EXE, "--listen", "unix:" + Path("phone.sock")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ChildProcess phone(args);
        for (int i = 0; i < 500 && !fs::exists(dir_ / "phone.sock"); ++i) usleep(10000);
        EXPECT_EQ(fs::status(dir_ / "phone.sock").permissions(), c.expected);
        phone.Signal(SIGTERM);
        EXPECT_EQ(phone.Wait(kRunMs), 0) << phone.Output();
        // Without this the next case could take the old socket for its own and check the wrong
        // permissions.
        fs::remove(dir_ / "phone.sock");
    }
}

// Every program's standard output, and phonesim's files, on a full disk.
TEST_F(Hostile, AFullDiskEndsEveryProgramWithAFailure) {
    const InputCase cases[] = {
        {"tavo /i", {TAVO_EXE, "/i", "S25.XBI"}, 204, "tavo: cannot write the standard output: No space left"},
        {"xbitool info", {XBITOOL_EXE, "info", "S25.XBI"}, 1, "xbitool: cannot write the standard output: No space"},
        {"xbitool --help", {XBITOOL_EXE, "--help"}, 1, "xbitool: cannot write the standard output"},
        {"tracedump --help", {TRACEDUMP_EXE, "--help"}, 1, "tracedump: cannot write the standard output: No space"},
        {"tracedump --version", {TRACEDUMP_EXE, "--version"}, 1, "tracedump: cannot write the standard output"},
        {"phonesim --version", {PHONESIM_EXE, "--version"}, 1, "phonesim: cannot write the standard output: No space"},
        {"phonesim --help", {PHONESIM_EXE, "--help"}, 1, "phonesim: cannot write the standard output"},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        // /dev/full opens like any file, but each write to it fails for lack of space. Only
        // standard error comes back in r.output.
        const Result r = Run(c.args, "/dev/full");
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // The failure is said once, not again for each further write or at the exit.
        EXPECT_EQ(Lines(r.output), 1u) << r.output;
    }
    // A listing on a full disk.
    const Result r = Run({TRACEDUMP_EXE, "S25.XBI"}, "/dev/full");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("tracedump: cannot write the standard output"), std::string::npos) << r.output;

    // phonesim's event log on a full disk: said, and the status is 1 (its dump: phonesim's suite).
    {
        ChildProcess phone({"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", PHONESIM_EXE, "--listen",
                            "unix:" + Path("phone.sock"), "--events", "/dev/full"});
        for (int i = 0; i < 500 && !fs::exists(dir_ / "phone.sock"); ++i) usleep(10000);
        phone.Signal(SIGTERM);
        // The lost log must still show in the status, although the end itself is the ordinary one
        // by SIGTERM.
        EXPECT_EQ(phone.Wait(kRunMs), 1) << phone.Output();
        EXPECT_NE(phone.Output().find("/dev/full: No space left on device"), std::string::npos) << phone.Output();
        fs::remove(dir_ / "phone.sock");
    }
}

} // namespace
