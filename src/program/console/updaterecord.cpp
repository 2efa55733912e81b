#include "console/updaterecord.h"

#include "progstate/progstate.h"

#include <cstring>

namespace {

UpdateRecord g_record;

PhoneAnswers& Stage(PhoneStage stage) { return stage == PhoneStage::Before ? g_record.before : g_record.after; }

std::string Text(const uint8_t* at, size_t size) {
    const void* end = std::memchr(at, 0, size);
    return std::string(reinterpret_cast<const char*>(at),
                       end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - at) : size);
}

unsigned Le16(const uint8_t* at) { return static_cast<unsigned>(at[0] | at[1] << 8); }

} // namespace

void RecordPhoneModel(PhoneStage stage, const char* model) { Stage(stage).model = model ? model : ""; }

void RecordPhoneDate(PhoneStage stage, const char* date) { Stage(stage).date = date ? date : ""; }

void RecordPhoneVersion(PhoneStage stage, int version) { Stage(stage).version = version; }

void RecordPhase(const char* name, uint32_t ms) { g_record.phases.emplace_back(name, ms); }

void RecordStatistics(const uint8_t* record) {
    FlashStatistics& s = g_record.statistics;
    s.received = true;
    s.lastDate = Text(record + 0, 8);
    s.lastTime = Text(record + 8, 8);
    s.thisDate = Text(record + 16, 8);
    s.thisTime = Text(record + 24, 8);
    s.flashCode = Le16(record + 40);
    s.updates = Le16(record + 42);
    s.erasePulses = Le16(record + 44);
    s.interruptions = Le16(record + 48);
}

const UpdateRecord& GetUpdateRecord() { return g_record; }

void UpdateRecordReset() { g_record = UpdateRecord{}; }
const StateResetEntry kStateReset(&UpdateRecordReset);
