/*
 * Settles which update software is used and fills the descriptor with its data, length and record
 * count. SelectUpdateSoftware reads the file named in the settings, or falls back on
 * BuiltInUpdateSoftware, which picks a program by ASIC and chip type. A file's read result goes
 * through ReportUpdateSoftwareRead, which returns normally only for success.
 */
#include "lesen/dateien.h"

#include <cstdio>

#include "console/messages.h"
#include "console/trace.h"
#include "images/update_software.h"
#include "memman/memory.h"
#include "pcboot/report.h"
#include "tavoini/settings.h"
#include "xbi/xbifile.h"

namespace {

constexpr const char* kModule = "lesen\\dateien";
constexpr uint16_t kAsicOrlen = 0, kAsicVessa = 1;

// The table entry for an ASIC and chip type, or -1 when there is none. The refusals that the
// technician should understand go to standard error.
int ProgramFor(uint16_t asicType, uint16_t chipType) {
    if (asicType == kAsicOrlen) {
        switch (chipType) {
        case 0: return kUpdateProgramA;
        case 1:
        case 2: std::fputs("Orlen-ASIC with V4 not longer supported \n", stderr); return -1;
        case 3:
        case 4: std::fputs("Orlen-ASIC with ETarn not supported \n", stderr); return -1;
        // Chip type 5 ends here too, refused without a text on standard error.
        default: return -1;
        }
    }
    if (asicType == kAsicVessa) {
        switch (chipType) {
        case 0: return kUpdateProgramB;
        case 1:
        case 2: return kUpdateProgramE;
        case 3:
        case 4: return kUpdateProgramC;
        case 5: return kUpdateProgramD;
        default: return -1;
        }
    }
    // An unknown ASIC type is refused silently as well; the caller's trace record still shows both
    // numbers.
    return -1;
}

} // namespace

// When no program matches, the descriptor is left as it was and nothing is returned to say so.
void BuiltInUpdateSoftware(UpdateSoftwareDescriptor* descriptor, uint16_t asicType, uint16_t chipType) {
    const int program = ProgramFor(asicType, chipType);
    if (program < 0) {
        TRACE(TP_TSW_NONE, static_cast<int>(asicType), static_cast<int>(chipType));
        return;
    }
    const UpdateProgram& p = kUpdatePrograms[program];
    const uint8_t* image = UpdateProgramImage(program);
    // Counts the records only; the date and time behind them in the image are not included.
    descriptor->length = p.length;
    descriptor->records = p.records;
    // Points into the static image, which must not be freed, whereas a file's data lie in a buffer
    // from AllocTswBuffer.
    descriptor->data = image;
    // The E-Tarn programs were never traced with their build stamp.
    if (chipType <= 2) {
        TRACE(TP_TSW_BUILT_IN, reinterpret_cast<const char*>(image + UpdateProgramDateOffset(program)),
              reinterpret_cast<const char*>(image + UpdateProgramTimeOffset(program)));
    }
}

void ReportUpdateSoftwareRead(int16_t result, const char* fileName, uint32_t count) {
    // The failing cases have no break: they rely on ReportAndExit not coming back, or case 1 would
    // run on into case 2.
    switch (result) {
    case 0:
        TRACE(TP_TSW_READ_OK, count);
        return;
    case 1: ReportAndExit(kModule, __LINE__, kReportUser, 3, MsgText(130), fileName);
    case 2:
        TRACE(TP_TSW_READ_ERROR, fileName);
        // The file name is shown as it is, never taken as a format.
        ReportAndExit(kModule, __LINE__, kReportUser, 2, "%s", fileName);
    case 3:
        TRACE(TP_TSW_DAMAGED, count);
        ReportAndExit(kModule, __LINE__, kReportUser, 210, MsgText(105));
    default: ReportAndExit(kModule, __LINE__, kReportInternal, 6, MsgText(106));
    }
}

void SelectUpdateSoftware(UpdateSoftwareDescriptor* descriptor, const IniSettings* settings, uint16_t chipType) {
    // A set flag without a name counts as not given.
    if (!settings->TestSwGiven || settings->TestSwName == nullptr) {
        TRACE(TP_TSW_NOT_GIVEN);
        BuiltInUpdateSoftware(descriptor, settings->AsicTyp, chipType);
        return;
    }
    const char* name = settings->TestSwName;
    MsgPrint(3);
    TRACE(TP_TSW_READING);
    uint32_t size = 0;
    uint8_t* buffer = AllocTswBuffer(&size, name);
    // The reader takes a 16-bit size: a larger file would be read only in part.
    if (size > 0xFFFFu) ReportAndExit(kModule, __LINE__, kReportUser, 70, MsgText(137), name);
    // From here the descriptor refers to the buffer, which ReadRecordFile then fills in place.
    descriptor->data = buffer;
    uint32_t length = 0, records = 0;
    const int16_t result =
        ReadRecordFile(&length, &records, buffer, static_cast<uint16_t>(size), kTswReserve, name);
    descriptor->length = length;
    descriptor->records = records;
    // Comes before the last trace, so that TP_TSW_FILE is written only for a file that was read
    // without error.
    ReportUpdateSoftwareRead(result, name, length);
    // The size from AllocTswBuffer is traced less the reserve, next to the length of the records
    // found.
    TRACE(TP_TSW_FILE, name, size - kTswReserve, length);
}
