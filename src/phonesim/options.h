// Settings of the simulated phone: command-line options and scenario files share one set of keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace phonesim {

// Where a fault strikes: the k-th frame the phone accepts, the n-th PC control block with a
// given MI, or the k-th data record of the update software phase.
struct FaultPoint {
    enum Kind { None, Frame, Mi, Record } kind = None;
    uint32_t number = 0;   // frame or record number (from 1), or the MI
    uint32_t occurrence = 1; // for Mi: which occurrence (from 1), written mi:0x21@2
    bool Set() const { return kind != None; }
};

struct Fault {
    FaultPoint at;
    uint32_t count = 1;            // NAK / rubbish: how many times
    std::vector<uint8_t> data;     // error report: code and details; unknown MI: the MI
    std::string text;              // MI_TEXT
    uint32_t ms = 0;               // late answer
};

struct FlashChipId {
    uint16_t manufacturer = 0;
    uint16_t device = 0;
};

struct Options {
    // Framework
    std::string listen;
    bool serveForever = false;
    std::string events;
    std::string flashDump;
    std::string start = "normal";  // normal | off | loader | tsw
    uint32_t rate = 0;             // 0: the phase's own default
    std::string framing;           // "" : the phase's own default
    bool pace = false;
    std::string cable = "bootbox"; // bootbox | tracecable

    // The phone
    std::string chip = "tarn";     // tarn | hitarn | etarn | etarnplus
    uint8_t chipType = 0;          // 0 to 5; chip and chip-type each set the other
    std::string asic = "vessa";    // orlen | vessa

    // Boot ROMs and loaders
    uint32_t bootRate = 0;         // 0: the boot ROM measures the rate of the wake-up byte
    uint32_t bootBlocks = 4;       // untagged Tarn blocks: the n-th is the last
    uint32_t manualOnMs = 0;       // switched on by hand that long after entering the off phase
    std::vector<uint8_t> masks{0xA0}; // E-Tarn answers to 0x55, in turn; the last one repeats
    bool etarnSwitchFails = false; // the line does not work at the higher rate
    uint8_t memtestError = 0;      // E-Tarn memory-test error code after block 2 (0: none)
    uint8_t wrongTswError = 0xFF;  // error report for an update program of another chip
    uint32_t loaderFactor = 0;     // 0: by the tag of Tarn block 4

    // Flash
    std::vector<FlashChipId> flashChips{{0x0089, 0x0018}};
    uint8_t flashForm = 1;
    uint16_t flashId2 = 0;         // form 3: second identification; form 4: the unknown chip's id
    uint16_t flashUnits = 8;       // 64-Kword units
    uint32_t flashBase = 0xFFFFFFFF; // default by chip generation
    uint32_t blockSize = 0x10000;
    uint8_t eraseInfo = 0x10;
    bool oldSoftware = true;       // the flash holds the old software (programmed) at start
    bool compression = true;
    struct Preload { uint32_t address; std::vector<uint8_t> bytes; };
    std::vector<Preload> preloads;

    // Software identity
    std::string swDate = "01.02.99";
    std::string swTime = "12:00:00";
    std::string model = "MDL01";
    uint8_t swVersion = 0x10;
    std::string newSwDate;         // date after an update when the flash holds none
    std::string swInfo = "model";  // model | time | blank
    std::string prevDate = "01.01.99";
    std::string prevTime = "08:00:00";
    uint16_t updateCount = 0;
    uint16_t interruptions = 0;
    uint16_t erasePulses = 1;

    // Normal mode
    uint16_t voltageMv = 3900;
    std::string ignition = "dtr";  // dtr | high | low
    bool repeatOff = false;
    std::string atMode = "no";     // no | sqw | svc: start in AT mode knowing that command
    bool serviceLinkSilent = false;
    std::vector<std::string> noAnswer; // ping, memory, ignition, voltage, version, model, date, repeat-off
    std::string exitText;
    uint32_t exitTextDelayMs = 500;
    uint32_t exitTextRepeat = 40;
    uint32_t exitTextIntervalMs = 700;

    // Block protocol
    uint32_t ackTimeoutMs = 3000;

    // Faults
    std::vector<Fault> naks, rubbish, errors, texts, textsInstead, unknownMis, lates;
    uint8_t rubbishByte = 0x3F;
    FaultPoint silence;
    // The phone's own blocks with this MI (data[0]) go out with a wrong check byte, count times
    // (0: every time).
    std::vector<Fault> badChecks;
    // In place of the prompt after this Tarn boot block, a control block (0: none).
    uint32_t promptBlockAfter = 0;
    std::vector<uint8_t> promptBlock{0x01}; // MI and data
};

// Applies one key = value; false with a reason in error.
bool ApplyOption(Options& o, const std::string& key, const std::string& value, std::string& error);
// Reads a scenario file of key = value lines ('#' starts a comment).
bool LoadScenario(Options& o, const std::string& path, std::string& error);
// Parses the command line; a --scenario file is applied where it stands.
bool ParseCommandLine(Options& o, int argc, char** argv, std::string& error);

bool ParseFaultPoint(const std::string& text, FaultPoint& point);
bool IsEtarn(const Options& o);

} // namespace phonesim
