// The plain cables: a loop-back plug, nothing at all, and a transmit-only file sink.
#include "vpc/cable.h"
#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace vpc {

std::string CableLabel(int portIndex, const std::string& address)
{
    return "COM" + std::to_string(portIndex + 1) + " -> " + address;
}

namespace {
// Each thread says its own problems: a report met in the program's port access is printed
// by that access (where a pending break is handed over with it), not by the watch that
// happened to look first.
std::vector<std::string>& PendingReports()
{
    thread_local std::vector<std::string> reports;
    return reports;
}
} // namespace

void QueueCableReport(const std::string& text)
{
    PendingReports().push_back(text);
}

void ReportCableProblem(int portIndex, const std::string& address, const std::string& reason)
{
    QueueCableReport(CableLabel(portIndex, address) + ": " + reason);
}

void FlushCableReports(bool direct)
{
    if (PendingReports().empty()) return;
    std::vector<std::string> reports;
    reports.swap(PendingReports());
    for (const std::string& text : reports) {
        if (!direct) {
            ErrPrintf("%s\n", text.c_str());
            continue;
        }
        std::string line = text + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
}

namespace {

// A loop-back plug: TX wired to RX, RTS to CTS, DTR to DSR. The wire holds what the receiver
// has no room for yet, up to a limit at which transmission stalls.
class LoopCable : public Cable {
public:
    void SetOutputs(uint8_t lines) override { outputs_ = lines; }
    uint8_t Inputs() override
    {
        uint8_t in = 0;
        if (outputs_ & kModemRts) in |= kModemCts;
        if (outputs_ & kModemDtr) in |= kModemDsr;
        return in;
    }
    bool Send(uint8_t byte) override
    {
        if (wire_.size() >= kWireLimit) return false;
        wire_.push_back(byte);
        return true;
    }
    bool Receive(const simwire::Line& receiver, RxChar& out) override
    {
        (void)receiver; // both ends share one UART's settings
        if (wire_.empty()) return false;
        out = RxChar{};
        out.value = wire_.front();
        wire_.pop_front();
        return true;
    }

private:
    static constexpr size_t kWireLimit = 4096;
    uint8_t outputs_ = 0;
    std::deque<uint8_t> wire_;
};

// Nothing attached: what is sent vanishes, nothing arrives, all input lines low.
class UnpluggedCable : public Cable {
public:
    bool Send(uint8_t) override { return true; }
    bool Receive(const simwire::Line&, RxChar&) override { return false; }
};

// A transmit-only sink (the serial trace written to a file). Opened at the first touch of the
// port, so that a run which never uses the port leaves no file behind.
class FileCable : public Cable {
public:
    FileCable(int portIndex, std::string path) : portIndex_(portIndex), path_(std::move(path)) {}
    ~FileCable() override { Close(); }

    void Plug() override
    {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) ReportCableProblem(portIndex_, "file:" + path_, std::strerror(errno));
    }
    bool Send(uint8_t byte) override
    {
        if (fd_ < 0) return true;
        if (pending_.empty()) pendingSince_ = VirtualNanos();
        pending_.push_back(byte);
        if (pending_.size() >= kFlushAt) WriteOut();
        return true;
    }
    bool Receive(const simwire::Line&, RxChar&) override { return false; }
    uint64_t NextDue() const override { return pending_.empty() ? ~uint64_t{0} : pendingSince_ + kHoldNanos; }
    void Tick() override { WriteOut(); }
    void RestoreHost() override { Close(); }

private:
    static constexpr size_t kFlushAt = 4096;
    static constexpr uint64_t kHoldNanos = 100000000; // 100 ms

    // A file takes the trace in large pieces: what has come is written once it is 4 KiB, or has
    // waited a while.
    void WriteOut()
    {
        size_t done = 0;
        while (fd_ >= 0 && done < pending_.size()) {
            ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ReportCableProblem(portIndex_, "file:" + path_, std::strerror(errno));
                ::close(fd_);
                fd_ = -1;
                break;
            }
            done += static_cast<size_t>(n);
        }
        pending_.clear();
    }
    void Close()
    {
        WriteOut();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int portIndex_;
    std::string path_;
    int fd_ = -1;
    std::vector<uint8_t> pending_;
    uint64_t pendingSince_ = 0;
};

} // namespace

std::unique_ptr<Cable> MakeLoopCable() { return std::make_unique<LoopCable>(); }
std::unique_ptr<Cable> MakeUnpluggedCable() { return std::make_unique<UnpluggedCable>(); }
std::unique_ptr<Cable> MakeFileCable(int portIndex, const std::string& path)
{
    return std::make_unique<FileCable>(portIndex, path);
}

} // namespace vpc
