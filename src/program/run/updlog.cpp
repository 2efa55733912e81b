// The update record: what a repair centre files about each phone, and what a script reads.
#include "run/updlog.h"

#include <cstdio>

#include "consoleformat/json.h"
#include "console/messages.h"
#include "console/progress.h"
#include "consoleformat/sha256.h"
#include "console/updaterecord.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "run/tavo_c.h"
#include "sendrec/sendrec.h"
#include "vpc/logfile.h"
#include "vpc/vpc.h"

namespace {

const RunState* g_run = nullptr;

// A message as one line: its lines and runs of blanks joined by one space.
std::string OneLine(const char* text) {
    std::string line;
    bool blank = false;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == ' ' || *c == '\n' || *c == '\r' || *c == '\t') {
            blank = !line.empty();
            continue;
        }
        if (blank) line += ' ';
        blank = false;
        line += *c;
    }
    return line;
}

// Fixed-size header texts may fill their field without an end.
template <size_t N> std::string Field(const char (&text)[N]) {
    size_t n = 0;
    while (n < N && text[n] != '\0') ++n;
    return std::string(text, n);
}

// The image's SHA-256 and size as the file holds them now; empty when it cannot be read.
bool HashFile(const char* path, std::string& digest, uint32_t& size) {
    vpc::File* file = vpc::FOpen(path, "rb");
    if (file == nullptr) return false;
    Sha256 hash;
    uint8_t buffer[16384];
    size = 0;
    size_t n;
    while ((n = vpc::FRead(buffer, 1, sizeof buffer, file)) > 0) {
        hash.Update(buffer, n);
        size += static_cast<uint32_t>(n);
    }
    vpc::FClose(file);
    digest = hash.FinalHex();
    return true;
}

JsonObject PhoneObject(const PhoneAnswers& phone) {
    JsonObject o;
    o.Add("model", phone.model.empty() ? nullptr : phone.model.c_str());
    o.Add("sw_date", phone.date.empty() ? nullptr : phone.date.c_str());
    if (phone.version >= 0)
        o.Add("sw_version", phone.version);
    else
        o.AddNull("sw_version");
    return o;
}

JsonObject PortObject(const RunState& run) {
    const vpc::PortDescription port = vpc::DescribePort(run.updatePort);
    JsonObject o;
    o.Add("com", static_cast<int>(run.settings.Com));
    o.Add("address", port.address);
    if (port.device.empty()) {
        o.AddNull("device");
        return o;
    }
    JsonObject device;
    device.Add("path", port.device);
    const auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    device.Add("driver", orNull(port.driver));
    device.Add("usb_id", orNull(port.usbId));
    device.Add("vendor", orNull(port.vendor));
    device.Add("product", orNull(port.product));
    device.Add("serial", orNull(port.serial));
    o.Add("device", device);
    return o;
}

JsonObject ImageObject(const RunState& run) {
    JsonObject o;
    o.Add("name", run.imagePath);
    std::string digest;
    uint32_t size = 0;
    if (HashFile(run.imagePath, digest, size)) {
        o.Add("size", size);
        o.Add("sha256", digest);
    } else {
        o.AddNull("size");
        o.AddNull("sha256");
    }
    o.Add("model", Field(run.header.MobileName));
    o.Add("sw_date", Field(run.header.SwDate));
    o.Add("sw_time", Field(run.header.SwTime));
    o.Add("sw_version", static_cast<int>(run.header.Svn));
    o.Add("chip_type", static_cast<int>(run.header.ChipType));
    return o;
}

JsonObject PhasesObject(const UpdateRecord& record, const char* running, uint32_t runningMs) {
    JsonObject o;
    for (const auto& [name, ms] : record.phases) o.Add(name.c_str(), ms);
    if (running) o.Add(running, runningMs);
    return o;
}

JsonObject LinkObject() {
    const LinkState& link = GetLinkState();
    JsonObject o;
    o.Add("frames", link.framesAcked);
    o.Add("naks", link.nakCount);
    o.Add("timeouts", link.timeoutCount);
    o.Add("rubbish", link.rubbishCount);
    o.Add("repeats", link.repeatCount);
    o.Add("records", link.totalBlocks);
    return o;
}

std::string StatisticsJson(const FlashStatistics& s) {
    if (!s.received) return "null";
    JsonObject o;
    o.Add("last_programming", s.lastDate + " " + s.lastTime);
    o.Add("this_programming", s.thisDate + " " + s.thisTime);
    o.Add("flash_code", s.flashCode);
    o.Add("updates", s.updates);
    o.Add("erase_pulses", s.erasePulses);
    o.Add("interruptions", s.interruptions);
    return o.Text();
}

void WriteUpdateLogAtEnd() {
    if (g_run == nullptr) return;
    const RunState& run = *g_run;
    g_run = nullptr; // once, also when a report comes from inside this
    const std::string path = vpc::UpdateLogPath();
    if (path.empty()) {
        vpc::ErrPrintf("tavo: no update log written: neither TAVO_LOG nor a state directory (HOME) is set\n");
        return;
    }
    const std::string line = UpdateLogLine(run, vpc::TimeSeconds(), vpc::ClockMs()) + "\n";
    const std::string problem = vpc::AppendWholeLine(path, line);
    if (!problem.empty()) vpc::ErrPrintf("tavo: update log %s not written: %s\n", path.c_str(), problem.c_str());
}

} // namespace

void ArmUpdateLog(const RunState& run) {
    g_run = &run;
    AddEndOfRunHook(WriteUpdateLogAtEnd);
}

std::string UpdateLogLine(const RunState& run, int64_t endSeconds, uint32_t runMs) {
    const UpdateRecord& record = GetUpdateRecord();
    uint32_t runningMs = 0;
    const char* running = CurrentPhase(runningMs);
    const int code = ReportExitCode();

    JsonObject result;
    result.Add("code", code);
    result.Add("status", ExitStatus(code));
    // A cause the report itself does not name was named on the screen just before.
    const char* message = ReportMessageText()[0] != '\0' || code == 0 ? ReportMessageText() : MsgLastPrinted();
    result.Add("message", OneLine(message));
    if (code != 0 && running) result.Add("phase", running);

    JsonObject line;
    line.Add("start", vpc::UtcTimestamp(run.startTime));
    line.Add("end", vpc::UtcTimestamp(endSeconds));
    line.Add("run_ms", runMs);
    line.Add("host", vpc::HostName());
    line.Add("port", PortObject(run));
    line.Add("image", ImageObject(run));
    line.Add("phone_before", PhoneObject(record.before));
    line.Add("phone_after", PhoneObject(record.after));
    line.Add("phases_ms", PhasesObject(record, running, runningMs));
    line.Add("link", LinkObject());
    line.AddRaw("flash_statistics", StatisticsJson(record.statistics));
    line.Add("result", result);
    line.Add("trace", run.fileTrace ? run.traceFileName : nullptr);
    return line.Text();
}
