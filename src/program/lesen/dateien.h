// The choice of the update software for the phone's RAM: a built-in program by ASIC and chip
// type, or the records of the file that TEST_SW names.
#pragma once

#include <cstdint>

#include "lesen/catalogue.h" // the catalogue lines of the same programs

struct IniSettings;

// What the transfer sends: the data records, their total length and their number.
struct UpdateSoftwareDescriptor {
    uint32_t length;
    uint32_t records;
    const uint8_t* data;
};

// Fills the descriptor from TEST_SW or the built-in table. A combination without update
// software leaves it zero; that is not a failure here.
void SelectUpdateSoftware(UpdateSoftwareDescriptor* descriptor, const IniSettings* settings, uint16_t chipType);
void BuiltInUpdateSoftware(UpdateSoftwareDescriptor* descriptor, uint16_t asicType, uint16_t chipType);
// The reaction to ReadRecordFile's result for an update-software file; every failure ends the run.
void ReportUpdateSoftwareRead(int16_t result, const char* fileName, uint32_t count);
