// The update steps run in-process as the run sequence runs them, against the phone simulator
// on COM1 of the test's virtual PC (tests/program/update):
//   UpdateTest             the phone runs its update software, or there is no phone; ends of
//                          the run are watched in a child (Ends), with its own phone;
//   UpdateAgainstPhonesim  the phone is a loader that has just booted (or runs its update
//                          software), and whole updates run against it; a death test's child
//                          starts its own phone in a directory the parent reads after.
#pragma once

#include "catalogue_text.h"
#include "helpers.h"
#include "phone_fixture.h"
#include "scratch.h"
#include "test_image.h"

#include "console/messages.h"
#include "console/serialtrace.h"
#include "console/trace.h"
#include "lesen/dateien.h"
#include "memman/memory.h"
#include "options/options.h"
#include "report/report.h"
#include "sendrec/sendrec.h"
#include "serial/uart.h"
#include "tavoini/settings.h"
#include "update/bootfunc.h"
#include "update/erase.h"
#include "update/transfer.h"
#include "update/update.h"
#include "xbi/xbifile.h"
#include "xbi/xbiheader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace updatetest {

using testsupport::CountOf;
using testsupport::MsgFilled;
using testsupport::ReadFile;

inline constexpr uint16_t kPort = 0; // COM1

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

class UpdateTest : public phonetest::PhoneOnCom1 {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        MsgSetLanguage(1); // the expected texts are made here, before the machine is booted
        inChild_ = !testsupport::ChildDir().empty();
        if (inChild_) {
            dir_ = testsupport::ChildDir();
        } else {
            scratch_ = std::make_unique<testsupport::ScratchDir>("update-test");
            dir_ = scratch_->Path();
        }
    }

    // No phone: COM1 has no cable.
    void StartWithoutPhone() { BootMachine("none"); }

    // The phone runs its update software (Tarn: 8E1, E-Tarn: 8N1, both 115200 baud).
    void StartPhone(const std::vector<std::string>& scenario, const std::string& chip = "tarn") {
        const bool etarn = chip == "etarn" || chip == "etarnplus";
        testsupport::PhonesimProcess::Options phone;
        phone.dir = dir_;
        phone.args = {"--start", "tsw", "--chip", chip, "--rate", "115200", "--framing", etarn ? "8N1" : "8E1"};
        phone.scenario = scenario;
        PhoneTest::StartPhone(phone);
        if (HasFatalFailure()) return;
        BootMachine(Phone().Address());
        OpenUpdatePort(etarn ? kFramingNone : kFramingEven);
        SetTerminationPort(kPort);
    }
    // Ends the phone and forgets its log, so that the next StartPhone begins afresh.
    void StopPhone() {
        ComClose(kPort);
        PhoneTest::StopPhone();
        phone_.reset();
        for (const char* f : {"/cable", "/events.jsonl", "/flash.txt", "/scenario"}) unlink((dir_ + f).c_str());
    }
    void TearDown() override {
        StopPhone();
        scratch_.reset();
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
        testsupport::NameChildDir(childDir);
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
        testsupport::NameChildDir("");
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
    std::string dir_;
    uint8_t answer_[kAnswerBufferSize] = {};

private:
    // A booted virtual PC with its module state fresh, COM1 cabled as com1 says, in file mode;
    // its clock ten times as fast as real time.
    void BootMachine(const std::string& com1) {
        StartMachine(com1, "10", com2_);
        SetFileMode(1);
    }
    std::unique_ptr<testsupport::ScratchDir> scratch_; // this process's own directory; none in a child
};

// The phone: generation, ASIC and further scenario lines. Its flash holds old software, so
// nothing can be programmed that was not erased first.
struct PhoneSpec {
    std::string chip = "tarn"; // tarn, hitarn, etarn, etarnplus
    std::string asic = "vessa";
    std::vector<std::string> lines;
    std::string start = "loader";
    // Virtual seconds per real second. Real time keeps the PC's answer time-outs (3 s) clear of
    // a busy machine; a faster clock shortens what only waits out the PC's own pauses.
    const char* timeScale = "1";
};

// How the update is run: mode and the settings that matter.
struct RunSpec {
    bool packaged = false;
    bool noPatch = false;
    std::string testSw; // TEST_SW file, empty for the built-in program
    bool dataCheck = true;
    bool switchOn = false; // SWITCH_ON: the phone switched on and tested at the end
};

class UpdateAgainstPhonesim : public phonetest::PhoneOnCom1 {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (!testsupport::ChildDir().empty()) {
            dir_ = testsupport::ChildDir();
            mkdir(dir_.c_str(), 0700);
        } else {
            scratch_ = std::make_unique<testsupport::ScratchDir>("update-test");
            dir_ = scratch_->Path();
            testsupport::NameChildDir(scratch_->Path() + "/child");
        }
    }
    void TearDown() override {
        ComClose(kPort);
        FreeHeaderLists(&header_);
        PhoneTest::TearDown();
        if (scratch_) {
            // A death test's simulator ends when its child has gone.
            for (int i = 0; i < 300 && !ChildPhoneDone(); ++i) usleep(10000);
            testsupport::NameChildDir("");
            scratch_.reset();
        }
    }

    void StartPhone(const PhoneSpec& p) {
        const bool etarn = p.chip == "etarn" || p.chip == "etarnplus";
        testsupport::PhonesimProcess::Options phone;
        phone.dir = dir_;
        phone.args = {"--start", p.start, "--chip", p.chip, "--asic", p.asic, "--rate", "115200", "--framing",
                      etarn ? "8N1" : "8E1", "--flash-base", p.chip == "etarn" ? "0x800000" : "0"};
        phone.scenario = p.lines;
        StartPhoneOnCom1(phone, p.timeScale);
        if (HasFatalFailure()) return;
        OpenUpdatePort(etarn ? kFramingNone : kFramingEven);
        // The loader's first control block. It comes right after the greeting, and may come
        // while the port is still being set up and be lost: then a NAK has the loader repeat it.
        if (p.start == "loader") {
            uint8_t first[kAnswerBufferSize] = {};
            for (int attempt = 0; attempt < 5; ++attempt) {
                if (ComGetByteTimeout(kPort, 1) == kLeadByte && ReceiveControlBlock(kPort, first) == kReceiveOk)
                    break;
                ComFlushInput(kPort);
                SendByteTraced(kPort, kNak);
            }
            ASSERT_EQ(first[0], MI_LOADER_READY);
        }
    }
    // Writes the image (appended to a program in packaged mode) and runs the update steps
    // with what the run sequence hands them.
    void RunUpdate(const TestImage& image, const RunSpec& r = {}) {
        const xbiw::Bytes file = image.File();
        if (r.packaged) {
            const xbiw::Bytes program = xbiw::AppendImage(xbiw::Bytes(300, 0x90), file);
            ASSERT_TRUE(xbiw::WriteWholeFile(Path("tavo-packed"), program));
            RunUpdateOf(Path("tavo-packed"), r);
        } else {
            ASSERT_TRUE(xbiw::WriteWholeFile(Path("image.xbi"), file));
            RunUpdateOf(Path("image.xbi"), r);
        }
    }
    // The same for an image file already written (packaged: appended to a program).
    void RunUpdateOf(const std::string& path, const RunSpec& r = {}) {
        imagePath_ = path;
        SetFileMode(r.packaged ? 0 : 1);
        uint32_t headerLength = 0;
        ASSERT_EQ(ReadXbiHeader(&headerLength, &header_, imagePath_.c_str()), 0);
        IniSetDefaults(&settings_);
        settings_.SwitchOn = r.switchOn ? 1 : 0;
        settings_.Baudrate = 115200;
        settings_.AsicTyp = header_.AsicType == 1 ? 1 : 0;
        if (!r.testSw.empty()) {
            testSwName_ = r.testSw;
            settings_.TestSwName = testSwName_.data();
            settings_.TestSwGiven = 1;
        }
        ResetImageBuffers();
        uint32_t records = 0, position = 0;
        if (r.dataCheck) {
            ASSERT_EQ(CheckImageData(&records, &position, imagePath_.c_str(), nullptr), kCheckOk);
        }
        UpdateSoftwareDescriptor software{};
        SelectUpdateSoftware(&software, &settings_, header_.ChipType);
        const UpdateRun u{kPort, answer_, &header_, &settings_, imagePath_.c_str(), 1, &software, records, 1,
                          static_cast<uint16_t>(r.noPatch ? 1 : 0)};
        RunUpdateSteps(u);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // In the directory of this test's death-test child.
    std::string ChildPath(const std::string& name) const { return scratch_->Path() + "/child/" + name; }
    std::string Events() const { return ReadFile(Path("events.jsonl")); }
    std::string ChildEvents() const { return ReadFile(ChildPath("events.jsonl")); }
    bool ChildPhoneDone() const {
        return !std::filesystem::exists(ChildPath("")) || CountOf(ChildEvents(), "\"event\":\"disconnect\"") > 0;
    }
    bool WaitForEvent(const std::string& what, int count = 1) const {
        for (int i = 0; i < 300; ++i) {
            if (CountOf(Events(), what) >= count) return true;
            usleep(10000);
        }
        return false;
    }
    // The flash dump once it holds at least `bytes` bytes (it is written after the final
    // MI_EOT, after MI_ABORT and when the connection ends).
    std::map<uint32_t, uint8_t> Dump(size_t bytes) const {
        std::map<uint32_t, uint8_t> f;
        for (int i = 0; i < 300; ++i) {
            f = ParseDump(ReadFile(Path("flash.txt")));
            if (f.size() >= bytes) break;
            usleep(10000);
        }
        return f;
    }

    std::string dir_, imagePath_, testSwName_;
    std::unique_ptr<testsupport::ScratchDir> scratch_; // this process's own directory; none in a child
    XbiHeader header_{};
    IniSettings settings_{};
    uint8_t answer_[kAnswerBufferSize] = {};
};

} // namespace updatetest
