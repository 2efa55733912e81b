// The fixed pages and lines of the console.
#include "pcscreen/screen_c.h"

#include <cctype>
#include <cstring>

#include "console/messages.h"
#include "lesen/catalogue.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "tavoini/settings.h"
#include "vpc/vpc.h"
#include "xbi/xbiheader.h"

namespace {

constexpr const char* kModule = "pcscreen\\screen_c";
// Written together; the initials are shown in yellow.
constexpr const char* kTitle = "TelefonAktualisierungsVerfahrenOnline";
constexpr const char* kBootLoaderVersion = "19.11.98";
constexpr const char* kServiceLinkVersion = "VCB2000  1.41  31.07.00";

constexpr uint8_t kMidDidAlways = 1, kMidDidWithSeveral = 2;

constexpr FlashChipRow kFlashChips[] = {
    {0x1801, "AMD Am29DL316C-Top 16 MBit", 0, 0},
    {0x1804, "Fujitsu 29DL316TD Top 16 MBit", 0, 0},
    {0x2901, "AMD 28F020 2MBit neuer Alg.", 0, 0},
    {0x2A01, "AMD 28F020 2MBit", 0, 0},
    {0x3701, "AMD 29LV008-Bot  8 MBit", 0, 0},
    {0x3704, "Fujitsu 29LV008-Bot  8 MBit", 0, 0},
    {0x3D98, "Toshiba TC58FVB008-Bot 8 MBit (MCP ?)", 0, 0},
    {0x3E01, "AMD 29LV008-Top  8 MBit (MCM-K9)", 0, 1},
    {0x5B01, "AMD 29LV800-Bot  8 MBit : MCM", 0, 0},
    {0x5B04, "Fujitsu MB84VA2005-Bot 8 MBit (MCP)", 0, 0},
    {0x7889, "Intel 28F004-Top 4 MBit", 0, 1},
    {0x7989, "Intel 28F004-Bot 4 MBit", 0, 0},
    {0x9020, "STM 28W160BT Top 16 MBit", kMidDidAlways, 0},
    {0x9889, "Intel 28F008-Top 8 MBit", 0, 1},
    {0x9989, "Intel 28F008-Bot 8 MBit", 0, 0},
    {0x9D89, "Intel 28F800 Byte/Word 8 MBit", 0, 0},
    {0xA220, "STM M59DR008E Top 8 MBit", kMidDidAlways, 0},
    {0xA401, "AMD 29F040 4MBit", 0, 0},
    {0xB501, "AMD 29LV004-Top  4 MBit", 0, 1},
    {0xB504, "Fujitsu 29LV004-Top  4 MBit", 0, 1},
    {0xB601, "AMD 29LV004-Bot  4 MBit", 0, 0},
    {0xB604, "Fujitsu 29LV004-Bot  4 MBit", 0, 0},
    {0xBD89, "Intel 28F020 2MBit", 0, 0},
    {0xC089, "Intel 28F008C3-Top 8 MBit", kMidDidAlways, 0},
    {0xC289, "Intel 28F160/28F016 Top 16MBit", kMidDidAlways, 0},
    {0xC489, "Intel 28F320 Top 32 MBit", kMidDidAlways, 0},
    {0xC701, "AMD  29LV116BT Top 16 MBit ", 0, 0},
    {0xD389, "Intel TE28F008B3-Bot 8 MBit (Orvik)", 0, 0},
    {0xDC20, "SGS-Thomson M29W008B-Bot 8 MBit", 0, 0},
    {0xE220, "SGS-Thomson 29F040 4 MBit", 0, 0},
    {0xE401, "AMD Top 16 MBit", kMidDidAlways, 0},
    {0xE404, "Fujitsu Top 16 MBit", kMidDidWithSeveral, 0},
    {0xF201, "AMD V20810-Top  8 MBit (OTP)", kMidDidAlways, 0},
    {0xF301, "AMD V20810-Bot  8 MBit (OTP)", kMidDidAlways, 0},
    {0xF304, "Fujitsu V20810-Bot 8 MBit (OTP)", 0, 0},
    {0xF720, "SGS 28W411 Top 4 MBit", 0, 1},
    {0xFF20, "SGS 28W421 Bot 4 MBit", 0, 0},
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The record's texts carry no terminator of their own.
void CopyText(char (&out)[9], const uint8_t* from) {
    std::memcpy(out, from, 8);
    out[8] = '\0';
}

} // namespace

const FlashChipRow* FindFlashChip(uint16_t code) {
    for (const auto& row : kFlashChips)
        if (row.code == code) return &row;
    return nullptr;
}

void PrintBanner(int major, int minor, const char* colour, const char* suffix) {
    PrintColour(kColourCyan);
    vpc::Printf("HALDRIK AG  ");
    PrintColour(kColourReset);
    PrintColour(kColourYellow);
    vpc::Printf("TAVO  %c", kTitle[0]);
    PrintColour(kColourReset);
    for (const char* p = kTitle + 1; *p; ++p) {
        if (std::isupper(static_cast<unsigned char>(*p))) {
            PrintColour(kColourYellow);
            vpc::Printf("%c", *p);
            PrintColour(kColourReset);
        } else {
            vpc::Printf("%c", *p);
        }
    }
    vpc::Printf(" ");
    PrintColour(colour);
    vpc::Printf("V%d.%02d %s", major, minor, suffix ? suffix : "");
    PrintColour(kColourReset);

    // __DATE__ is "Mmm dd yyyy" with the day padded by a blank; the time is cut to hh:mm.
    char time[6];
    std::memcpy(time, __TIME__, 5);
    time[5] = '\0';
    vpc::Printf(" %s , %s \n", __DATE__, time);
}

void PrintHelp(int longHelp, uint16_t fileMode, int withSyntax, const char* programName) {
    const char* name = programName ? programName : "";
    if (fileMode) {
        MsgPrint(182, name);
        MsgPrint(183);
        MsgPrint(184);
        if (!longHelp) {
            MsgPrint(185);
            return;
        }
        for (uint16_t n = 186; n <= 198; ++n) MsgPrint(n);
        if (withSyntax) IniPrintSyntax();
    } else {
        MsgPrint(167, name);
        MsgPrint(168);
        MsgPrint(169);
        if (!longHelp) {
            MsgPrint(170);
            return;
        }
        for (uint16_t n = 171; n <= 181; ++n) MsgPrint(n);
    }
}

void PrintInfoPage(const XbiHeader* header) {
    vpc::Printf("Boot-Strap-Loader: Version  %s\n", kBootLoaderVersion);
    char line[80];
    for (int more = 1; more;) {
        more = UpdateSoftwareCatalogueLine(line, sizeof line);
        vpc::Printf("Update-SW        : Version  %s\n", line);
    }
    vpc::Printf("VCB-Lib          : Version  %s\n", kServiceLinkVersion);
    if (header != nullptr) {
        vpc::Printf("Mobile-SW        : Version: %s\n", header->SwDate);
        vpc::Printf("                    Mobile: %s\n", header->MobileName);
        vpc::Printf("                       SVN: %02u\n", static_cast<unsigned>(header->Svn));
        vpc::Printf("                        LG: %s\n", header->Lg);
    }
    ReportAndExit(kModule, __LINE__, kReportInfo, kExitNormalEnd, nullptr);
}

void PrintSwInfoText(const XbiHeader* header) {
    if (header == nullptr || header->SwInfoLength == 0 || header->SwInfoText == nullptr) return;
    PrintColour(kColourRed);
    MsgPrint(14);
    PrintColour(kColourReset);
    vpc::ConsoleWrite(1, reinterpret_cast<const char*>(header->SwInfoText), header->SwInfoLength);
}

void ShowFlashChip(uint8_t ml, uint8_t mh, uint8_t dl, uint8_t dh, uint16_t count, uint16_t index,
                   uint16_t fileMode) {
    const uint16_t hc = static_cast<uint16_t>(dl << 8 | ml);
    const unsigned mid = static_cast<unsigned>(mh << 8 | ml);
    const unsigned did = static_cast<unsigned>(dh << 8 | dl);
    const FlashChipRow* row = FindFlashChip(hc);
    const char* name = row ? row->name : "unbekannt";
    const bool several = count > 1;

    if (!fileMode) {
        MsgPrint(35);
    } else {
        const bool midDid = row && (row->midDid == kMidDidAlways ||
                                    (row->midDid == kMidDidWithSeveral && several));
        if (midDid) {
            if (several)
                MsgPrint(34, index + 1, mid, did, name);
            else
                MsgPrint(33, mid, did, name);
        } else {
            if (several)
                MsgPrint(32, index + 1, static_cast<unsigned>(hc), name);
            else
                MsgPrint(31, static_cast<unsigned>(hc), name);
        }
    }
    if (row && row->eepromWarning) MsgPrint(36);
}

void PrintStatistics(const uint8_t* record, uint16_t fileMode) {
    char lastDate[9], lastTime[9], thisDate[9], thisTime[9];
    CopyText(lastDate, record + 0);
    CopyText(lastTime, record + 8);
    CopyText(thisDate, record + 16);
    CopyText(thisTime, record + 24);

    MsgPrint(47);
    MsgPrint(48, lastDate, lastTime);
    MsgPrint(49, thisDate, thisTime);
    if (fileMode) MsgPrint(57, static_cast<unsigned>(Le16(record + 40)));
    MsgPrint(59, static_cast<unsigned>(Le16(record + 42)));
    if (fileMode) MsgPrint(60, static_cast<unsigned>(Le16(record + 44)));
    MsgPrint(61, static_cast<unsigned>(Le16(record + 48)));
    vpc::Printf("\n");
}

void ShowTestProgress(uint32_t total, uint32_t done) {
    // An empty image is tested at once. The product is taken wide so that large images
    // do not wrap around.
    const uint64_t percent = total == 0 ? 100 : static_cast<uint64_t>(done) * 100u / total;
    MsgPrint(138, static_cast<int>(percent));
}
