// The simulated phone: its boot ROMs, the boot-strap loaders, the update software with its
// flash, and the normal-mode software with the service link. One Phone lives as long as the
// simulator; each cable connection is served in turn, and the phone keeps its state between
// them as a real phone stays what it is when the cable is replugged.
#pragma once

#include "phonesim/eventlog.h"
#include "phonesim/flash.h"
#include "phonesim/options.h"
#include "phonesim/wire.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace phonesim {

enum class Phase { Normal, AtMode, Off, Loader, Tsw };
const char* PhaseName(Phase p);

// Block protocol bytes and message identifiers the phone deals with.
inline constexpr uint8_t kAck = 0x06, kNak = 0x15, kPrompt = 0xA5;
enum Mi : uint8_t {
    kMiLoaderStart = 0x01, kMiEot = 0x04, kMiErrorInfo = 0x18, kMiText = 0x20,
    kMiGiveFlashSize = 0x21, kMiFlashSize = 0x22, kMiTswRunning = 0x31,
    kMiGiveFlashCode = 0x32, kMiFlashCode = 0x33, kMiSimulateFlash = 0x34,
    kMiGiveFlashIds = 0x35, kMiFlashIds = 0x36, kMiEraseFlash = 0x50, kMiEraseFlashDone = 0x51,
    kMiTestArea = 0x53, kMiTestAreaResult = 0x54, kMiEraseFlashArea = 0x55,
    kMiEraseFlashAreaDone = 0x56, kMiCompressionOn = 0x80, kMiCompressionAccepted = 0x81,
    kMiCompressionOff = 0x82, kMiLineRate = 0x90, kMiMapInfoSize = 0x94, kMiMapInfoData = 0x95,
    kMiMapInfoEnd = 0x96, kMiAlignmentType = 0xA0, kMiGiveSwInfo = 0xC2, kMiSwInfo = 0xC3,
    kMiReadArea = 0xC8, kMiAreaData = 0xC9, kMiAreaEnd = 0xCA, kMiSplitValues = 0xCE,
    kMiSplitValuesDone = 0xCF, kMiSetTimingA = 0xD0, kMiSetTimingB = 0xD2, kMiAbort = 0xF0,
};

class Phone {
public:
    Phone(const Options& options, EventLog& log);

    // Serves one connection until the PC hangs up (or Stop is called).
    void Serve(int fd);
    void Stop() { stop_ = true; }

    Phase CurrentPhase() const { return phase_; }
    const Flash& FlashMemory() const { return flash_; }
    bool WriteDump(std::string& error) const;

private:
    struct Frame {
        bool control = false;
        uint32_t address = 0;
        std::vector<uint8_t> payload; // control block: MI and data
    };
    enum class FrameResult { Ok, Bad, Timeout, Closed };
    struct Point {
        uint32_t frame = 0, record = 0, mi = 0, miOccurrence = 0;
        bool control = false;
    };

    void EnterPhase(Phase p, const simwire::Line& line);
    std::string DefaultFraming() const;

    // Switched off: the boot ROM.
    void RunOff();
    bool Awake() const;
    void RunTarnBlocks();
    void RunEtarnBlocks();
    void RunTarnSwitchOn(); // a newer ROM woken the older generation's way
    enum class BootRead { Ok, Timeout, BadCheck };
    BootRead ReadBootBlock(std::vector<uint8_t>& data, uint8_t skip, int firstTimeoutMs);
    void SwitchedOn();
    void StartLoader(const simwire::Line& line, uint32_t factor);

    // Boot-strap loader and update software.
    void RunBlockProtocol();
    FrameResult ReadFrame(Frame& f, int firstTimeoutMs);
    std::vector<uint8_t> BlockFrame(uint8_t mi, const std::vector<uint8_t>& data);
    bool SendBlock(uint8_t mi, const std::vector<uint8_t>& data);
    void SendLoaderStart();
    bool AwaitLoaderStartAnswer();
    void AcknowledgeRecord();
    void SendError(const std::vector<uint8_t>& codeAndDetails);
    bool Hits(const FaultPoint& at, const Point& p) const;
    void HandleLoaderFrame(const Frame& f);
    void HandleTswRecord(const Frame& f);
    void HandleTswControl(const Frame& f);
    bool Answer(uint8_t mi, const std::vector<uint8_t>& data);
    void FinishUpdate();

    // Normal mode.
    void RunNormal();
    void RunAtMode();
    void HandleLinkFrame(uint8_t type, const std::vector<uint8_t>& data);
    void SendLinkFrame(uint8_t type, const std::vector<uint8_t>& data);
    bool Withheld(const char* command) const;
    std::vector<uint8_t> ReadMemory(uint32_t address, uint16_t count) const;
    uint32_t DateAddress() const;
    uint32_t ModelAddress() const;

    Options o_;
    EventLog& log_;
    Flash flash_;
    Wire* w_ = nullptr;
    std::atomic<bool> stop_{false};

    Phase phase_;
    simwire::Line line_;
    bool sendLoaderStart_ = false;
    uint32_t loaderFactor_ = 1;
    simwire::Line loaderBootLine_;      // the loader's first block goes out (again) at this line
    bool loaderStartPending_ = false;   // its answer (ACK or NAK) has not come yet
    uint32_t loaderStartSends_ = 0;
    bool softwareGood_ = true;
    bool offRequested_ = false;
    std::chrono::steady_clock::time_point offSince_{};
    uint64_t offSeq_ = 0; // what the PC did after this moment happened while the phone was off
    size_t maskIndex_ = 0;

    // Block protocol state
    uint32_t framesAccepted_ = 0, recordsProgrammed_ = 0, loaderRecords_ = 0;
    uint32_t miCount_[256] = {};
    std::string tswTag_;
    bool tswTagSeen_ = false;
    bool silent_ = false;
    bool ackMayCome_ = false;
    std::vector<uint32_t> nakLeft_, rubbishLeft_;
    std::vector<bool> errorUsed_, textUsed_, textInsteadUsed_, unknownUsed_, lateUsed_;
    std::vector<uint32_t> badCheckLeft_;
    const Fault* textInstead_ = nullptr; // this frame's answer (or ACK) is replaced by a text
    bool answered_ = false;
    bool simulateFlash_ = false;
    uint32_t simulateX_ = 0, simulateY_ = 0;
    bool compressionOn_ = false;
    uint32_t blocksErased_ = 0; // in this update: the statistics call them erase pulses
    std::string stampDate_, stampTime_;
    std::vector<uint8_t> mapInfo_;

    // Software identity and statistics (they change with an update)
    std::string swDate_, swTime_, model_;
    std::string prevDate_, prevTime_;
    uint16_t updateCount_, interruptions_;

    // Normal mode
    std::string atCommand_;
    std::chrono::steady_clock::time_point exitTextAt_{};
    uint32_t exitTextLeft_ = 0;
};

} // namespace phonesim
