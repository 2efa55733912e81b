// The one state of the simulated phone and what every part of it shares: the options, the event
// log, the clock, the fault plan and the cable. The parts (boot ROMs, loader, block link, update
// software, service link) each work on this state and hand the phone on by its phase.
#pragma once

#include "phonesim/clock.h"
#include "phonesim/eventlog.h"
#include "phonesim/faults.h"
#include "phonesim/flash.h"
#include "phonesim/noise.h"
#include "phonesim/options.h"
#include "phonesim/wire.h"

#include <cstdint>
#include <string>
#include <vector>

namespace phonesim {

enum class Phase { Normal, AtMode, Off, Loader, Tsw };
const char* PhaseName(Phase p);

// Block protocol bytes and message identifiers the phone deals with.
inline constexpr uint8_t kAck = 0x06, kNak = 0x15, kPrompt = 0xA5;
inline constexpr uint8_t kLead = 0xFF; // three of them open a control frame (the PC's) or block (the phone's)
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

struct PhoneState {
    explicit PhoneState(const Options& o);

    Phase phase = Phase::Normal;
    simwire::Line line;
    Flash flash;
    bool softwareGood = true; // a switch-on starts the software

    // Identity and statistics: they change with an update.
    std::string swDate, swTime, model;
    std::string prevDate, prevTime;
    uint16_t updateCount = 0, interruptions = 0;

    // Switched off
    Clock::TimePoint offSince{};
    uint64_t offSeq = 0;      // what the PC did after this moment happened while the phone was off
    size_t maskIndex = 0;
    size_t wakeIndex = 0;     // answers to the Tarn wake-up given
    bool offRequested = false; // a switch-off was ignored once (repeat-off)
    bool bootSilent = false;   // fell silent in the boot: hears nothing any more

    // Loader
    bool sendLoaderStart = false;
    uint32_t loaderFactor = 1;
    simwire::Line loaderBootLine; // the loader's first block goes out (again) at this line
    bool loaderStartPending = false; // its answer (ACK or NAK) has not come yet
    uint32_t loaderStartSends = 0;
    std::string tswTag;
    bool tswTagSeen = false;
    uint32_t loaderRecords = 0;

    // Block link
    uint32_t framesAccepted = 0, recordsProgrammed = 0;
    uint32_t miCount[256] = {};
    bool silent = false;
    bool ackMayCome = false; // an ACK of the phone's own block may still come late

    // This update
    bool simulateFlash = false;
    uint32_t simulateX = 0, simulateY = 0;
    bool compressionOn = false;
    uint32_t blocksErased = 0; // the statistics call them erase pulses
    std::string stampDate, stampTime;
    std::vector<uint8_t> mapInfo;

    // Normal mode
    std::string atCommand;
    uint32_t linkRequests[8] = {}; // service-link requests by Command, for the fault points
    Clock::TimePoint exitTextAt{};
    uint32_t exitTextLeft = 0;
};

struct Context {
    Context(const Options& options, EventLog& log, const Clock& clock);

    const Options& o;
    EventLog& log;
    const Clock& clock;
    FaultPlan faults;
    NoisyLine noise; // kept across connections: one seed, one sequence of damages
    PhoneState s;
    Wire* w = nullptr; // the cable while a PC is connected

    void EnterPhase(Phase p, const simwire::Line& line);
    // The loader has started at that line; it listens at factor times its rate.
    void StartLoader(const simwire::Line& line, uint32_t factor);
    // The first dump that could not be written stays in dumpFailure, for the exit status.
    bool WriteDump(std::string& error) const;
    mutable std::string dumpFailure;
};

// Small helpers of the parts.
uint8_t Xor(const uint8_t* data, size_t count);
std::vector<uint8_t> Text(const std::string& s, size_t width); // padded with NUL
// A phone-side blob begins with an ASCII tag and a NUL byte ("" when it does not).
std::string TagOf(const uint8_t* data, size_t count);
bool StartsWith(const std::string& s, const char* prefix);

} // namespace phonesim
