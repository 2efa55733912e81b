#include "lesen/dateien.h"

#include <cstdio>

#include "chips/chips.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/trace.h"
#include "images/update_software.h"
#include "memman/memory.h"
#include "report/exitcodes.h"
#include "report/report.h"
#include "tavoini/settings.h"
#include "xbi/xbifile.h"

namespace {

constexpr const char* kModule = "lesen\\dateien";
constexpr uint16_t kAsicOrlen = 0, kAsicVessa = 1;

// The update program for an ASIC and chip generation, or kNoUpdateProgram when there is none.
// The refusals that the technician should understand go to standard error.
int ProgramFor(uint16_t asicType, const ChipGeneration& chip) {
    if (asicType == kAsicOrlen) {
        if (chip.orlenProgram == kNoUpdateProgram && chip.orlenRefusal) std::fputs(chip.orlenRefusal, stderr);
        return chip.orlenProgram;
    }
    if (asicType == kAsicVessa) return chip.vessaProgram;
    return kNoUpdateProgram;
}

} // namespace

void BuiltInUpdateSoftware(UpdateSoftwareDescriptor* descriptor, uint16_t asicType, uint16_t chipType) {
    const ChipGeneration& chip = ChipGenerationOf(chipType);
    const int program = ProgramFor(asicType, chip);
    if (program == kNoUpdateProgram) {
        TRACE(TP_TSW_NONE, static_cast<int>(asicType), static_cast<int>(chipType));
        return;
    }
    const UpdateProgram& p = kUpdatePrograms[program];
    const uint8_t* image = UpdateProgramImage(program);
    descriptor->length = p.length;
    descriptor->records = p.records;
    descriptor->data = image;
    if (chip.programStampTraced) {
        TRACE(TP_TSW_BUILT_IN, reinterpret_cast<const char*>(image + UpdateProgramDateOffset(program)),
              reinterpret_cast<const char*>(image + UpdateProgramTimeOffset(program)));
    }
}

void ReportUpdateSoftwareRead(int16_t result, const char* fileName, uint32_t count) {
    switch (result) {
    case 0:
        TRACE(TP_TSW_READ_OK, count);
        return;
    case 1: ReportAndExit(kModule, __LINE__, kReportUser, kExitTswOpenFailed, MsgText(130), fileName);
    case 2:
        TRACE(TP_TSW_READ_ERROR, fileName);
        // The file name is shown as it is, never taken as a format.
        ReportAndExit(kModule, __LINE__, kReportUser, kExitTswUnreadable, "%s", fileName);
    case 3:
        TRACE(TP_TSW_DAMAGED, count);
        ReportAndExit(kModule, __LINE__, kReportUser, kExitTswDamaged, MsgText(105));
    default: ReportAndExit(kModule, __LINE__, kReportInternal, kExitTswReadFailed, MsgText(106));
    }
}

void SelectUpdateSoftware(UpdateSoftwareDescriptor* descriptor, const IniSettings* settings, uint16_t chipType) {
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
    if (size > 0xFFFFu) ReportAndExit(kModule, __LINE__, kReportUser, kExitTswTooLarge, MsgText(kMsgTswTooLarge), name);
    descriptor->data = buffer;
    uint32_t length = 0, records = 0;
    const int16_t result =
        ReadRecordFile(&length, &records, buffer, static_cast<uint16_t>(size), kTswReserve, name);
    descriptor->length = length;
    descriptor->records = records;
    ReportUpdateSoftwareRead(result, name, length);
    TRACE(TP_TSW_FILE, name, size - kTswReserve, length);
}
