// The settings record of one run, filled from TAVO.INI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "progstate/progstate.h" // the module registers its reset

namespace vpc { struct File; }

struct BootFileEntry {
    char* name = nullptr;        // from BOT_FILES, or the name of a built-in block
    const uint8_t* data = nullptr;
    uint16_t length = 0;
    uint16_t given = 0;
};

inline constexpr int kBootFileEntries = 10;

// Field order and defaults as the configuration keys define them.
struct IniSettings {
    char* TestSwName;      // TEST_SW
    uint16_t TestSwGiven;
    uint16_t Com;          // COM
    uint32_t Baudrate;     // BAUDRATE
    uint16_t TraceModus;   // TRACEMODUS: 0 DISABLED, 1 TO_FILE, 2 SERIAL
    uint16_t TraceLevel;   // TRACELEVEL
    uint16_t TraceGroup;   // TRACEGROUP
    uint32_t TraceRate;    // TRACERATE
    uint16_t TracePort;    // TRACEPORT
    uint16_t EmvTest;      // EMVTEST
    uint16_t DoubleRate;   // DOUBLERATE
    BootFileEntry BotFiles[kBootFileEntries]; // BOT_FILES
    uint16_t FastBoot;     // FASTBOOT
    uint16_t SwitchOn;     // SWITCH_ON
    uint16_t Language;     // LANGUAGE: 0 German, 1 English
    uint16_t Ignition;     // IGNITION: 0 automatic, 1 manual
    uint16_t ComIrq;       // COM_IRQ
    uint16_t ComAdress;    // COM_ADRESS
    uint16_t ExtErrorInfo; // EXT_ERROR_INFO
    uint16_t IgnoreWin;    // IGNORE_WIN
    uint16_t CheckFile;    // CHECK_FILE
    uint16_t SimulateFlash; // SIMULATE_FLASH x
    uint16_t WithFlash;     // WITH_FLASH y
    uint16_t SimulateGiven;
    uint16_t AsicTyp;      // ASIC_TYP: 0 ORLEN, 1 VESSA, 2 not given
    uint16_t WeTyp;        // WE_TYP: 0..8, 9 not given
    uint16_t CheckBootBox; // CHECKBOOTBOX
    uint16_t IgnoreNt;     // IGNORE_NT
};

void IniSetDefaults(IniSettings* settings);
// Finds TAVO.INI, parses it; ends the program when none is found (206) or on a syntax error (205).
void IniReadSettings(IniSettings* settings, const char* programPath);

// Parses an open TAVO.INI (text mode) into settings: 0 when read to its end, 1 after a
// syntax error. Statements completed before the error keep their values.
// A file longer than kIniFileLimit is refused unread (1, with one line naming it on standard
// error): a configuration of this syntax is a few kilobytes.
inline constexpr size_t kIniFileLimit = 64 * 1024;
int IniParse(vpc::File* file, IniSettings* settings, const char* name = "TAVO.INI");
// The same for a text in memory (what the file reader hands the scanner).
int IniParseText(const char* text, size_t length, IniSettings* settings);
// The syntax page of the configuration file, on standard output.
void IniPrintSyntax();

void IniReset(); // tests
