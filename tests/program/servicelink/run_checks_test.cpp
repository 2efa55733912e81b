// The program itself on a switched-on phone (phonesim on COM1): the contact and the important
// conditions as steps of the run, with the user's answers on standard input and the exit
// codes they end with.
#include "child_process.h"
#include "phonesim_process.h"
#include "run_tavo.h"

#include <gtest/gtest.h>

namespace {

using namespace tavo_test;
using testsupport::CountOf;
using testsupport::PhonesimProcess;

constexpr int kContactDeclined = 30, kConditionsNotMet = 34, kEscDuringWakeUp = 232; // the status of exit code 302

class RunChecks : public ::testing::Test {
protected:
    // An image for a Tarn phone MDL01, version 0x10, dated 01.03.99, with these lines more.
    void MakeImage(const std::string& more = "", const char* name = "S25.XBI") {
        WriteFile(work_ / "payload.bin", std::string(600, '\x5A'));
        WriteFile(work_ / "image.txt",
                  std::string("HeaderVersion = 100\nRequiredToolVersion = 191\nSwDate = 01.03.99\nSwTime = 14:30:00\n"
                  "MobileName = MDL01\nSvn = 16\nLocater = 0x010000 0x01FFFF\n"
                  "Payload = payload.bin\nLoadAddress = 0x010000\n") +
                      (more.find("SwType") == std::string::npos ? "SwType = 0\n" : "") + more);
        const RunResult built = RunProgram(XBITOOL_EXE, {"build", "image.txt", name}, work_);
        ASSERT_EQ(built.status, 0) << built.err;
    }
    void StartPhone(const std::vector<std::string>& options) {
        testsupport::PhonesimProcess::Options phone = testsupport::ServingPhone(options);
        phone.program = PHONESIM_EXE;
        phone_ = std::make_unique<PhonesimProcess>(phone);
        ASSERT_TRUE(phone_->Listening());
    }
    RunResult Tavo(const std::vector<std::string>& args, const std::string& keys = "", const char* timeScale = "1",
                   const fs::path& program = TAVO_EXE) {
        WriteFile(work_ / "TAVO.INI", "COM = 1\nLANGUAGE = ENGLISH\nCHECK_FILE = NO\n");
        std::map<std::string, std::string> env{{"TAVO_COM1", phone_->Address()}, {"TAVO_TIME_SCALE", timeScale},
                                               {"NO_COLOR", "1"}, {"TMP", work_.string()}};
        return RunProgram(program, args, work_, env, 120000, keys);
    }
    // The service-link commands the phone took, in order ("02:14" a ping, "14:07" the model).
    std::vector<std::string> LinkCommands() {
        std::vector<std::string> out;
        std::istringstream log(phone_->EventLog());
        for (std::string line; std::getline(log, line);) {
            const std::string key = "\"event\":\"link_in\",\"type\":";
            const size_t at = line.find(key);
            if (at == std::string::npos) continue;
            const size_t type = at + key.size(), data = line.find("\"data\":\"", type);
            std::string t = line.substr(type, line.find(',', type) - type);
            if (t.size() < 2) t = "0" + t;
            out.push_back(t + ":" + line.substr(data + 8, 2));
        }
        return out;
    }

    Scratch scratch_;
    fs::path work_ = scratch_.Dir();
    std::unique_ptr<PhonesimProcess> phone_;
};

TEST_F(RunChecks, SilentPhoneAndTheUserDeclines) {
    MakeImage();
    StartPhone({"service-link=silent"});
    const RunResult r = Tavo({"S25"}, "n", "30");
    EXPECT_EQ(r.status, kContactDeclined) << r.out;
    EXPECT_NE(r.out.find("Could not contact the mobile, shall I try the software-update nevertheless?"),
              std::string::npos);
    EXPECT_NE(r.out.find("are you sure ? (y/n) n\n"), std::string::npos) << "the key is echoed";
    EXPECT_NE(r.out.find("software-update terminated by user !"), std::string::npos);
}

TEST_F(RunChecks, SilentPhoneAndTheUserGoesOnWithoutTheChecks) {
    MakeImage();
    StartPhone({"service-link=silent"});
    // The boot then wakes a phone that is not off; ESC ends its wake-up.
    const RunResult r = Tavo({"S25"}, "y\x1b", "30");
    EXPECT_EQ(r.status, kEscDuringWakeUp) << r.out;
    EXPECT_EQ(r.out.find("Switching off mobile"), std::string::npos) << "no checks without contact";
    EXPECT_EQ(CountOf(phone_->EventLog(), "\"link_in\",\"type\":14"), 0);
}

TEST_F(RunChecks, RefusalsEndWith34) {
    struct Case {
        const char* what;
        std::vector<std::string> phone;
        std::string keys, shown;
    } cases[] = {
        {"battery", {"voltage=3300"}, "", "the battery-voltage is to low"},
        {"ignition", {"ignition=high"}, "", "the ignition-line to mobile is defekt (continous high)"},
        {"model question answered no", {"model=MDL17"}, "n",
         "attention, you are trying to update SW for a MDL01 in a MDL17 !\nAre you sure  (y/n) ? n\n"},
        {"older software answered no", {"sw-date=02.03.99"}, "N",
         "attention you want to update (downdate) an older SW 01.03.99 into a\nmobile with SW from 02.03.99 !\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeImage();
        StartPhone(c.phone);
        const RunResult r = Tavo({"S25"}, c.keys);
        EXPECT_EQ(r.status, kConditionsNotMet) << r.out;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("error while checking important conditions for software-update!"), std::string::npos);
        EXPECT_EQ(CountOf(phone_->EventLog(), "\"switch_off\""), 0);
    }
}

// The image appended to the program asks nothing: a downgrade is refused outright.
TEST_F(RunChecks, PackagedImageRefusesOlderSoftware) {
    MakeImage("", "PACK.XBI");
    const RunResult packed = RunProgram(XBITOOL_EXE, {"pack", "PACK.XBI", TAVO_EXE, "tavo-pack"}, work_);
    ASSERT_EQ(packed.status, 0) << packed.err;
    StartPhone({"sw-version=0x11"});
    const RunResult r = Tavo({}, "y", "1", work_ / "tavo-pack");
    EXPECT_EQ(r.status, kConditionsNotMet) << r.out;
    EXPECT_NE(r.out.find("older SW Version: 10\ninto a mobile with SW Version: 11 \nsorry, this is impossible !"),
              std::string::npos)
        << r.out;
}

// A phone whose port starts in AT mode: switched to the service link, checked, switched off.
TEST_F(RunChecks, AtModePhoneIsCheckedAndSwitchedOffInOrder) {
    MakeImage();
    StartPhone({"at-mode=sqw"});
    const RunResult r = Tavo({"S25"});
    EXPECT_NE(r.status, kContactDeclined);
    EXPECT_NE(r.status, kConditionsNotMet);
    EXPECT_NE(r.out.find("Switching off mobile ..."), std::string::npos) << r.out;
    const std::vector<std::string> expected{"02:14", "14:02", "14:01", "14:01", "14:07",
                                            "14:03", "14:08", "14:05", "14:04"};
    std::vector<std::string> got = LinkCommands();
    ASSERT_GE(got.size(), expected.size());
    got.resize(expected.size()); // then the pings that find the phone off
    EXPECT_EQ(got, expected);
    EXPECT_NE(phone_->EventLog().find("\"at_command\",\"command\":\"at^sqwe=1\",\"accepted\":1"), std::string::npos);
}

// A run that ends after the contact, here on damaged image data, gives the service-link port
// back at its end: the phone sees RTS fall before the cable goes.
TEST_F(RunChecks, EndAfterTheContactClosesTheServiceLinkPort) {
    MakeImage();
    std::string image = ReadFile(work_ / "S25.XBI");
    image.back() = static_cast<char>(image.back() ^ 0x55); // the last record's check byte
    WriteFile(work_ / "S25.XBI", image);
    StartPhone({});
    WriteFile(work_ / "TAVO.INI", "COM = 1\nLANGUAGE = ENGLISH\nCHECK_FILE = YES\n");
    const RunResult r = RunProgram(TAVO_EXE, {"S25"}, work_, {{"TAVO_COM1", phone_->Address()}}, 60000);
    EXPECT_EQ(r.status, 210) << r.out;
    ASSERT_TRUE(phone_->WaitForEvent("\"event\":\"disconnect\""));
    const std::string log = phone_->EventLog();
    EXPECT_NE(log.find("\"link_out\",\"type\":2,\"data\":\"14 aa\""), std::string::npos) << "contacted";
    const size_t released = log.rfind("\"pins\",\"dtr\":0,\"rts\":0");
    ASSERT_NE(released, std::string::npos) << log;
    EXPECT_LT(released, log.rfind("\"disconnect\"")) << log;
}

// Ctrl-C while the run waits for an answer with the service-link port open: the library
// closes its port (the phone sees RTS fall before the cable goes) and the run ends with 99.
TEST_F(RunChecks, CtrlCAtAQuestionClosesTheServiceLinkAndEndsWith99) {
    MakeImage();
    StartPhone({"model=MDL17"});
    WriteFile(work_ / "TAVO.INI", "COM = 1\nLANGUAGE = ENGLISH\n");
    // Standard input stays open: the run waits at its question until the signal.
    ChildProcess tavo({TAVO_EXE, "S25"},
                      {{"TAVO_COM1", phone_->Address()}, {"TAVO_COM2", "none"}, {"TAVO_COM3", "none"},
                       {"TAVO_COM4", "none"}, {"TMP", work_.string()}},
                      work_.string());
    EXPECT_TRUE(phone_->WaitForEvent("\"link_in\",\"type\":14,\"data\":\"07\""));
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // the run reads the phone's date
    tavo.Signal(SIGINT);
    EXPECT_EQ(tavo.Wait(), 99) << tavo.Output();
    EXPECT_TRUE(phone_->WaitForEvent("\"event\":\"disconnect\""));
    const std::string log = phone_->EventLog();
    const size_t released = log.rfind("\"pins\",\"dtr\":0,\"rts\":0");
    ASSERT_NE(released, std::string::npos) << log;
    EXPECT_LT(released, log.rfind("\"disconnect\"")) << log;
    EXPECT_EQ(CountOf(log, "\"switch_off\""), 0);
}

TEST_F(RunChecks, NoCheckAndSplitSoftwareLeaveThePhoneAlone) {
    struct Case {
        const char* what;
        std::string image;
        std::vector<std::string> args;
    } cases[] = {
        {"/nocheck", "", {"S25", "/nocheck"}},
        {"software type 4", "SwType = 4\n", {"S25"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeImage(c.image);
        StartPhone({});
        const RunResult r = Tavo(c.args, "\x1b", "30"); // ESC ends the wake-up of a phone that is on
        EXPECT_EQ(r.status, kEscDuringWakeUp) << r.out;
        EXPECT_EQ(CountOf(phone_->EventLog(), "\"link_in\""), 0) << r.out;
    }
}

} // namespace
