// Settings of the simulated phone: command-line options and scenario files share one set of keys,
// parsed once into numbers and enums.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace phonesim {

enum class Chip { Tarn, HiTarn, ETarn, ETarnPlus };
enum class Asic { Orlen, Vessa };
enum class StartPhase { Normal, Off, Loader, Tsw };
enum class Cable { BootBox, TraceCable };
enum class Ignition { Dtr, High, Low };
enum class AtMode { No, Sqw, Svc };
enum class SwInfoForm { Model, Time, Blank };
// Service-link commands that can be left unanswered.
enum class Command { Ping, Memory, Ignition, Voltage, Version, Model, Date, RepeatOff };

const char* ChipName(Chip c);
const char* AsicName(Asic a);
Chip ChipOfType(uint8_t chipType);
uint8_t FirstTypeOf(Chip c);
inline bool IsEtarn(Chip c) { return c == Chip::ETarn || c == Chip::ETarnPlus; }

// Where a fault strikes: the k-th frame the phone accepts, the n-th PC control block with a
// given MI, the k-th data record of the update software phase, the phone's own blocks with a
// given MI, or the n-th service-link request of a command in normal mode.
struct FaultPoint {
    enum Kind { None, Frame, Mi, Record, OwnMi, Link } kind = None;
    uint32_t number = 0;     // frame or record number (from 1), the MI, or the Command
    uint32_t occurrence = 1; // for Mi and Link: which occurrence (from 1), written mi:0x21@2
    bool Set() const { return kind != None; }
};

enum class FaultKind { Nak, Rubbish, Silence, BadCheck, Error, Text, TextInstead, UnknownMi, Late, AnswerData, Stray };
const char* FaultKindName(FaultKind k);

struct Fault {
    FaultKind kind = FaultKind::Nak;
    FaultPoint at;
    uint32_t count = 1;        // how many times it strikes (0: every time)
    std::vector<uint8_t> data; // error report: code and details; unknown MI: the MI; answer data;
                               // stray: the character
    std::string text;          // MI_TEXT
    uint32_t ms = 0;           // late answer
};

struct FlashChipId {
    uint16_t manufacturer = 0;
    uint16_t device = 0;
};

struct Options {
    // Framework
    std::string listen;
    unsigned socketMode = 0600; // of a unix socket: only its owner may connect to the phone
    bool serveForever = false;
    std::string events;
    std::string flashDump;
    StartPhase start = StartPhase::Normal;
    uint32_t rate = 0;             // 0: the phase's own default
    std::string framing;           // "" : the phase's own default; else checked, e.g. "8E1"
    bool pace = false;
    Cable cable = Cable::BootBox;

    // The phone
    Chip chip = Chip::Tarn;
    uint8_t chipType = 0;          // 0 to 5; chip and chip-type each set the other
    Asic asic = Asic::Vessa;

    // Boot ROMs and loaders
    uint32_t bootRate = 0;         // 0: the boot ROM measures the rate of the wake-up byte
    uint32_t bootBlocks = 4;       // untagged Tarn blocks: the n-th is the last
    // Answers to the wake-up byte 0x00, in turn; the last one repeats. Anything but the prompt
    // 0xA5 leaves the ROM waiting for the next wake-up.
    std::vector<uint8_t> wakeAnswers{0xA5};
    uint32_t manualOnMs = 0;       // switched on by hand that long after entering the off phase
    std::vector<uint8_t> masks{0xA0}; // E-Tarn answers to 0x55, in turn; the last one repeats
    bool etarnSwitchFails = false; // the line does not work at the higher rate
    uint8_t memtestError = 0;      // E-Tarn memory-test error code after block 2 (0: none)
    uint8_t wrongTswError = 0xFF;  // error report for an update program of another chip
    uint32_t loaderFactor = 0;     // 0: by the tag of Tarn block 4
    // In place of the prompt after this Tarn boot block, a control block (0: none).
    uint32_t promptBlockAfter = 0;
    std::vector<uint8_t> promptBlock{0x01}; // MI and data
    // After taking this boot block the phone falls silent for good (0: never), as one whose
    // battery lost contact: no prompt, no loader, no answer to any wake-up.
    uint32_t bootSilentAfter = 0;

    // Flash
    std::vector<FlashChipId> flashChips{{0x0089, 0x0018}};
    uint8_t flashForm = 1;
    uint16_t flashId2 = 0;         // form 3: second identification
    uint16_t flashUnits = 8;       // 64-Kword units
    uint32_t flashBase = 0xFFFFFFFF; // default by chip type
    uint32_t blockSize = 0x10000;
    uint8_t eraseInfo = 0x10;
    bool oldSoftware = true;       // the flash holds the old software (programmed) at start
    bool compression = true;
    struct Preload { uint32_t address; std::vector<uint8_t> bytes; };
    std::vector<Preload> preloads;
    std::vector<uint32_t> damages; // flash bytes that decay once the update has been closed

    // Software identity
    std::string swDate = "01.02.99";
    std::string swTime = "12:00:00";
    std::string model = "MDL01";
    uint8_t swVersion = 0x10;
    std::string newSwDate;         // date after an update when the flash holds none
    SwInfoForm swInfo = SwInfoForm::Model;
    std::string prevDate = "01.01.99";
    std::string prevTime = "08:00:00";
    uint16_t updateCount = 0;
    uint16_t interruptions = 0;
    uint16_t erasePulses = 1;

    // Normal mode
    uint16_t voltageMv = 3900;
    Ignition ignition = Ignition::Dtr;
    bool repeatOff = false;
    AtMode atMode = AtMode::No;
    bool serviceLinkSilent = false;
    std::vector<Command> noAnswer;
    std::string exitText;
    uint32_t exitTextDelayMs = 500;
    uint32_t exitTextRepeat = 40;
    uint32_t exitTextIntervalMs = 700;

    // Noisy line: the probability of damage per character, both directions, and its seed
    double lineNoise = 0;
    uint64_t seed = 1;

    // Block protocol
    uint32_t ackTimeoutMs = 3000;
    uint8_t rubbishByte = 0x3F;
    std::vector<Fault> faults;     // in the order given

    bool Withholds(Command c) const;
    uint32_t FlashBase() const;    // the option, else by chip type
    // The identity lies near the end of the chip type's flash (not the option's).
    uint32_t DateAddress() const;
    uint32_t ModelAddress() const;
};

// Applies one key = value; false with a reason in error.
bool ApplyOption(Options& o, const std::string& key, const std::string& value, std::string& error);
// Reads a scenario file of key = value lines ('#' starts a comment).
bool LoadScenario(Options& o, const std::string& path, std::string& error);

enum class ParseResult { Run, Help, Error };
// Parses the command line; a --scenario file is applied where it stands.
ParseResult ParseCommandLine(Options& o, int argc, char** argv, std::string& error);
// The usage text: every key with its value and meaning, one line each.
std::string Usage();

bool ParseFaultPoint(const std::string& text, FaultPoint& point);
const char* CommandName(Command c);

} // namespace phonesim
