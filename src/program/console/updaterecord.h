// What the record of an update says about the run as it goes: the phone's answers before
// and after the update, the length of each phase and the phone's statistics. The steps hand
// in what they learn; the end of the run writes the record.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class PhoneStage { Before, After };

struct PhoneAnswers {
    std::string model, date; // as read; empty when not read
    int version = -1;        // -1 when not read
};

struct FlashStatistics {
    bool received = false;
    std::string lastDate, lastTime, thisDate, thisTime;
    unsigned flashCode = 0, updates = 0, erasePulses = 0, interruptions = 0;
};

struct UpdateRecord {
    PhoneAnswers before, after;
    std::vector<std::pair<std::string, uint32_t>> phases; // name, milliseconds, in their order
    FlashStatistics statistics;
};

void RecordPhoneModel(PhoneStage stage, const char* model);
void RecordPhoneDate(PhoneStage stage, const char* date);
void RecordPhoneVersion(PhoneStage stage, int version);
void RecordPhase(const char* name, uint32_t ms);
// The phone's statistics record (50 bytes: dates and times as texts, then 16-bit counters).
void RecordStatistics(const uint8_t* record);

const UpdateRecord& GetUpdateRecord();
void UpdateRecordReset(); // tests
