// The real program against the real phone simulator on a simulated cable: an image of the
// chip type wanted, a switched-off phone, TAVO.INI, the run with keys fed to it, and what the
// phone's event log, its flash dump and the trace file show afterwards. The suite defines
// TAVO_EXE, PHONESIM_EXE and XBITOOL_EXE and links the trace decoder.
#pragma once

#include "child_process.h"
#include "decode.h"
#include "helpers.h"
#include "phone_fixture.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace phonerun {

namespace fs = std::filesystem;

// One event of the log: its line, with the fields read as text.
struct Event {
    std::string line;
    std::string Field(const std::string& name) const { return testsupport::EventField(line, name); }
    long Number(const std::string& name) const { return testsupport::EventNumber(line, name); }
};

class PhoneRun : public phonetest::PhoneTest {
protected:
    void TearDown() override { StopPhone(); }

    // S25.XBI for the chip type and ASIC type of the header, with payload bytes of data.
    void Image(int chipType, int asicType = 1, size_t payload = 4096) {
        std::string data(payload, '\0');
        for (size_t i = 0; i < payload; ++i) data[i] = static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
        std::ofstream(dir_ / "payload.bin", std::ios::binary) << data;
        std::ofstream(dir_ / "image.txt") << "HeaderVersion = 100\nRequiredToolVersion = 191\n"
                                             "SwDate = 12.05.99\nSwTime = 14:30:00\nMobileName = MDL01\n"
                                             "ChipType = "
                                          << chipType << "\nAsicType = " << asicType
                                          << "\nSwType = 0\nSwSize = 0x100000\nStampAddress = 0x01FFE0\n"
                                             "Locater = 0x010000 0x01FFFF\nPayload = payload.bin\n"
                                             "LoadAddress = 0x010000\n";
        ChildProcess tool({XBITOOL_EXE, "build", (dir_ / "image.txt").string(), (dir_ / "S25.XBI").string()});
        ASSERT_EQ(tool.Wait(), 0) << tool.Output();
    }

    // A switched-off phone with the options given (--key value pairs).
    void Phone(const std::vector<std::string>& options) {
        testsupport::PhonesimProcess::Options phone;
        phone.program = PHONESIM_EXE;
        phone.dir = dir_.string();
        phone.args = {"--start", "off"};
        phone.args.insert(phone.args.end(), options.begin(), options.end());
        phone.quiet = true;
        StartPhone(phone);
    }
    // The phone ends by itself when the program's cable goes; a phone never connected is told to.
    void StopPhone() { PhoneTest::StopPhone(1000); }

    // Starts tavo /nocheck S25 with TAVO.INI = ini; COM1 is the phone's cable unless com1 says otherwise.
    // With stderr its standard error joins the output.
    std::unique_ptr<ChildProcess> Start(const std::string& ini, const std::string& com1 = "",
                                        const std::string& host = "dos", const std::string& timeScale = "1",
                                        bool withStderr = false) {
        // The switch-on test after the update is left out unless the test asks for it.
        std::ofstream(dir_ / "TAVO.INI") << "LANGUAGE = ENGLISH\nTRACEMODUS = TO_FILE\nTRACELEVEL = 3\n"
                                            "TRACEGROUP = 127\nSWITCH_ON = NO\n"
                                         << ini;
        fs::remove(dir_ / "trace00.trc");
        return std::make_unique<ChildProcess>(
            withStderr ? std::vector<std::string>{"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", TAVO_EXE, "/nocheck", "S25"}
                   : std::vector<std::string>{TAVO_EXE, "/nocheck", "S25"},
            std::vector<std::pair<std::string, std::string>>{
                {"TAVO_COM1", com1.empty() ? PhoneTest::Phone().Address() : com1},
                {"TAVO_COM2", "none"},
                {"TAVO_COM3", "none"},
                {"TAVO_COM4", "none"},
                {"TAVO_HOST", host},
                {"TAVO_TIME_SCALE", timeScale},
                {"TMP", dir_.string()},
                {"VCBINI", ""},
                {"NO_COLOR", "1"}},
            dir_.string());
    }
    // A whole run: keys are waiting in its input from the start.
    int Run(const std::string& ini, const std::string& keys = "", const std::string& com1 = "",
            const std::string& host = "dos", int timeoutMs = 60000) {
        auto tavo = Start(ini, com1, host);
        tavo->Write(keys);
        const int status = tavo->Wait(timeoutMs);
        output_ = tavo->Output();
        StopPhone();
        return status;
    }

    // The events of that name; with boot only those up to the start of the loader (a
    // switch-on after the update goes through the boot ROM too).
    std::vector<Event> Events(const std::string& name = "", bool boot = false) const {
        std::vector<Event> out;
        std::istringstream in(testsupport::ReadFile(dir_ / "events.jsonl"));
        for (std::string line; std::getline(in, line);) {
            if (boot && line.find("\"to\":\"loader\"") != std::string::npos) break;
            if (name.empty() || line.find("\"event\":\"" + name + "\"") != std::string::npos) out.push_back({line});
        }
        return out;
    }
    std::vector<Event> BootEvents(const std::string& name) const { return Events(name, true); }
    // The tags of the blocks the boot ROM took before the loader started, in order.
    std::vector<std::string> BlockTags() const {
        std::vector<std::string> tags;
        for (const Event& e : BootEvents("block")) tags.push_back(e.Field("tag"));
        return tags;
    }
    // Lengths of the ignition pulses (DTR high) of the boot in the phone's milliseconds, and the gaps
    // between the end of one and the start of the next.
    void Pulses(std::vector<long>& lengths, std::vector<long>& gaps) const {
        long rose = -1, fell = -1;
        int dtr = 0;
        for (const Event& e : BootEvents("pins")) {
            const int now = static_cast<int>(e.Number("dtr"));
            if (now == dtr) continue;
            dtr = now;
            if (now) {
                if (fell >= 0) gaps.push_back(e.Number("t") - fell);
                rose = e.Number("t");
            } else if (rose >= 0) {
                lengths.push_back(e.Number("t") - rose);
                fell = e.Number("t");
            }
        }
    }
    std::vector<std::string> TraceLines() const {
        const std::string bytes = testsupport::ReadFile(dir_ / "trace00.trc");
        return tracedump::DecodeTraceFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    bool Traced(const std::string& line) const {
        for (const std::string& l : TraceLines())
            if (l.find(line) != std::string::npos) return true;
        return false;
    }
    // The phone's flash holds exactly the image's records and the date stamp (xbitool compare).
    bool FlashEqualsImage(std::string& said) const {
        ChildProcess tool({XBITOOL_EXE, "compare", (dir_ / "S25.XBI").string(), (dir_ / "flash.txt").string()});
        const int status = tool.Wait();
        said = tool.Output();
        return status == 0;
    }
    bool Shows(const std::string& text) const { return output_.find(text) != std::string::npos; }

    testsupport::ScratchDir scratch_{"tarn-run"};
    fs::path dir_ = scratch_.Path();
    std::string output_;
};

} // namespace phonerun
