// One phone simulator per test, started as a loader that has just booted (or with its update
// software running), cabled to COM1; and the update steps run against it as the run sequence
// runs them. A death test's child starts its own simulator in a directory the parent knows,
// so that the parent can read what the phone saw.
#pragma once

#include <gtest/gtest.h>
#include "machine.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console/messages.h"
#include "images.h"
#include "update_fixture.h"
#include "lesen/catalogue.h"
#include "lesen/dateien.h"
#include "memman/memory.h"
#include "pcboot/bootfunc.h"
#include "pcboot/options.h"
#include "pcboot/report.h"
#include "pcboot/sendrec.h"
#include "pcboot/transfer.h"
#include "pcboot/update.h"
#include "progstate/progstate.h"
#include "serial/timer.h"
#include "serial/uart.h"
#include "tavoini/settings.h"
#include "vpc/vpc.h"
#include "xbi/xbifile.h"
#include "xbi/xbiheader.h"

namespace updatetest {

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

class UpdateAgainstPhonesim : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const char* outer = std::getenv("UPDATE_TEST_OUTER");
        const std::string parentTag = std::to_string(getppid()) + ":";
        if (outer && std::string(outer).rfind(parentTag, 0) == 0) {
            dir_ = std::string(outer).substr(parentTag.size()) + "/child";
            mkdir(dir_.c_str(), 0700);
        } else {
            char pattern[] = "/tmp/update-test-XXXXXX";
            dir_ = mkdtemp(pattern);
            ownDir_ = dir_;
            setenv("UPDATE_TEST_OUTER", (std::to_string(getpid()) + ":" + dir_).c_str(), 1);
        }
    }
    void TearDown() override {
        ComClose(kPort);
        FreeHeaderLists(&header_);
        if (phone_ > 0) {
            kill(phone_, SIGTERM);
            waitpid(phone_, nullptr, 0);
        }
        if (!ownDir_.empty()) {
            // A death test's simulator ends when its child has gone.
            for (int i = 0; i < 300 && !ChildPhoneDone(); ++i) usleep(10000);
            std::filesystem::remove_all(ownDir_);
        }
    }

    void StartPhone(const PhoneSpec& p) {
        socket_ = dir_ + "/cable";
        const bool etarn = p.chip == "etarn" || p.chip == "etarnplus";
        std::ofstream(dir_ + "/scenario") << [&] {
            std::string s;
            for (const auto& line : p.lines) s += line + "\n";
            return s;
        }();
        phone_ = fork();
        if (phone_ == 0) {
            const std::string sim = BinDir() + "phonesim";
            execl(sim.c_str(), sim.c_str(), "--listen", ("unix:" + socket_).c_str(), "--start", p.start.c_str(),
                  "--chip", p.chip.c_str(), "--asic", p.asic.c_str(), "--rate", "115200", "--framing",
                  etarn ? "8N1" : "8E1", "--flash-base", p.chip == "etarn" ? "0x800000" : "0", "--events", Path("events.jsonl").c_str(),
                  "--flash-dump", Path("flash.txt").c_str(), "--scenario", Path("scenario").c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 500 && access(socket_.c_str(), F_OK) != 0; ++i) usleep(10000);
        ASSERT_EQ(access(socket_.c_str(), F_OK), 0) << "phonesim did not start";

        setenv("TAVO_COM1", ("unix:" + socket_).c_str(), 1);
        setenv("TAVO_TIME_SCALE", p.timeScale, 1);
        for (const char* v : {"TAVO_COM2", "TAVO_COM3", "TAVO_COM4"}) setenv(v, "none", 1);
        testsupport::BootOrResetMachine("test_update_phonesim");
        ResetProgramState();
        TimerCalibrate();
        MsgSetLanguage(1);
        ComOpen(kPort, 1, etarn ? kFramingNone : kFramingEven, 0);
        ComSetRts(kPort, 1);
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
    std::string ChildPath(const std::string& name) const { return ownDir_ + "/child/" + name; }
    std::string Events() const { return ReadFile(Path("events.jsonl")); }
    std::string ChildEvents() const { return ReadFile(ChildPath("events.jsonl")); }
    bool ChildPhoneDone() const {
        return !std::filesystem::exists(ownDir_ + "/child") || CountOf(ChildEvents(), "\"event\":\"disconnect\"") > 0;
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

    std::string dir_, ownDir_, socket_, imagePath_, testSwName_;
    pid_t phone_ = -1;
    XbiHeader header_{};
    IniSettings settings_{};
    uint8_t answer_[kAnswerBufferSize] = {};
};

} // namespace updatetest
