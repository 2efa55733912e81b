// xbitool log: a day's updates per port and its failures by cause, from an update log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "consoleformat/json.h"
#include "logsummary.h"
#include "program.h"
#include "scratch.h"

namespace {

// One record as tavo writes it, with the fields the summary reads.
std::string Record(const std::string& start, int com, const std::string& address, int code,
                   const std::string& message, const std::string& device = "", const std::string& serial = "") {
    JsonObject port;
    port.Add("com", com).Add("address", address);
    if (device.empty()) {
        port.AddNull("device");
    } else {
        JsonObject d;
        d.Add("path", device).Add("product", "FT232R USB UART").Add("serial", serial);
        port.Add("device", d);
    }
    JsonObject result;
    result.Add("code", code).Add("status", code & 0xFF).Add("message", message);
    JsonObject line;
    line.Add("start", start).Add("port", port).Add("result", result);
    return line.Text() + "\n";
}

class LogSummary : public ::testing::Test {
protected:
    // The local day is the day of UTC here, whatever the machine's zone.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        savedTz_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::string savedTz_;
    bool hadTz_ = false;
};

const std::string kUsb = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0";

// Two stations over two days; the summary of one day holds only that day's runs.
const std::string kLog =
    Record("2027-03-04T08:00:00Z", 1, kUsb, 0, "", kUsb, "A9XYZ") +
    Record("2027-03-04T09:10:00Z", 1, kUsb, 82, "10 frames sent, record 20 refused 10 times", kUsb, "A9XYZ") +
    Record("2027-03-04T10:20:00Z", 2, "/dev/ttyS1", 30, "the phone does not answer") +
    Record("2027-03-04T11:30:00Z", 2, "/dev/ttyS1", 82, "7 frames sent, record 8 refused 10 times") +
    Record("2027-03-04T23:59:59Z", 2, "/dev/ttyS1", 0, "") +
    Record("2027-03-05T00:00:00Z", 1, kUsb, 30, "the phone does not answer", kUsb, "A9XYZ") +
    Record("2027-03-03T12:00:00Z", 2, "/dev/ttyS1", 0, "");

TEST_F(LogSummary, ADaysUpdatesPerPortAndFailuresByCause) {
    int broken = -1;
    EXPECT_EQ(SummariseUpdateLog(kLog, "2027-03-04", broken),
              "2027-03-04: 5 updates, 2 done, 3 failed\n"
              "updates per port:\n"
              "  COM1 " + kUsb + " (FT232R USB UART, serial A9XYZ): 2 updates, 1 done, 1 failed\n"
              "  COM2 /dev/ttyS1: 3 updates, 1 done, 2 failed\n"
              "failures by cause (exit code, runs, message):\n"
              "     82    2x  10 frames sent, record 20 refused 10 times\n"
              "     30    1x  the phone does not answer\n");
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(SummariseUpdateLog(kLog, "2027-03-05", broken),
              "2027-03-05: 1 update, 0 done, 1 failed\n"
              "updates per port:\n"
              "  COM1 " + kUsb + " (FT232R USB UART, serial A9XYZ): 1 update, 0 done, 1 failed\n"
              "failures by cause (exit code, runs, message):\n"
              "     30    1x  the phone does not answer\n");
    EXPECT_EQ(SummariseUpdateLog(kLog, "2027-03-06", broken), "2027-03-06: 0 updates, 0 done, 0 failed\n");
}

// A line that is no record (cut, joined, or without a result) is counted and left out.
TEST_F(LogSummary, BrokenLinesAreCountedNotSummed) {
    const std::string good = Record("2027-03-04T08:00:00Z", 1, "unix:/run/phone", 0, "");
    const std::string log = good + good.substr(0, 30) + "\n" + R"({"start":"2027-03-04T08:00:00Z"})" "\n" + good +
                            good.substr(0, good.size() - 1); // no end of line after the last
    int broken = -1;
    EXPECT_EQ(SummariseUpdateLog(log, "2027-03-04", broken),
              "2027-03-04: 3 updates, 3 done, 0 failed\n"
              "updates per port:\n"
              "  COM1 unix:/run/phone: 3 updates, 3 done, 0 failed\n");
    EXPECT_EQ(broken, 2);
}

TEST_F(LogSummary, LocalDayOfTheStart) {
    EXPECT_EQ(LocalDayOf("2027-03-04T23:59:59Z"), "2027-03-04");
    EXPECT_EQ(LocalDayOf("2027-03-05T00:00:00Z"), "2027-03-05");
    setenv("TZ", "UTC-2", 1); // two hours east of UTC
    tzset();
    EXPECT_EQ(LocalDayOf("2027-03-04T23:59:59Z"), "2027-03-05");
    for (const char* bad : {"", "2027-03-04", "2027-03-04 12:00:00", "yesterday"}) EXPECT_EQ(LocalDayOf(bad), "") << bad;
}

// The command: the log TAVO_LOG names, today by default, broken lines said on standard error.
TEST_F(LogSummary, CommandReadsTheLogTavoLogNames) {
    testsupport::ScratchDir dir("tavo-logsum");
    const std::filesystem::path log = std::filesystem::path(dir.Path()) / "updates.jsonl";
    char today[32];
    const time_t now = std::time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    std::strftime(today, sizeof today, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::ofstream(log) << Record(today, 3, "unix:/run/phone", 220, "sorry, could not find S25.XBI") << "{\n";

    testsupport::ProgramOptions options;
    options.env = {{"TAVO_LOG", log.string()}, {"TZ", "UTC"}};
    const testsupport::ProgramRun run = testsupport::RunProgram({XBITOOL_PATH, "log"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, log.string() + ": " + std::string(today, 10) +
                           ": 1 update, 0 done, 1 failed\n"
                           "updates per port:\n"
                           "  COM3 unix:/run/phone: 1 update, 0 done, 1 failed\n"
                           "failures by cause (exit code, runs, message):\n"
                           "    220    1x  sorry, could not find S25.XBI\n");
    EXPECT_EQ(run.err, "xbitool: " + log.string() + ": 1 line is no update record\n");

    const testsupport::ProgramRun missing =
        testsupport::RunProgram({XBITOOL_PATH, "log", (std::filesystem::path(dir.Path()) / "none.jsonl").string()}, options);
    EXPECT_EQ(missing.status, 1);
    const testsupport::ProgramRun wrong = testsupport::RunProgram({XBITOOL_PATH, "log", "--date", "4.3.27"}, options);
    EXPECT_EQ(wrong.status, 2);
}

} // namespace
