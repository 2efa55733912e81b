#include "phonesim/updatesw.h"

#include <cctype>

namespace phonesim {

namespace {

void PutLe16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

uint32_t GetLe32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t GetBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// dd.mm.yyhh:mm:ss, as the PC writes its date stamp.
bool IsStamp(const std::vector<uint8_t>& d) {
    if (d.size() != 16) return false;
    static const char pattern[] = "99.99.9999:99:99";
    for (size_t i = 0; i < 16; ++i) {
        if (pattern[i] == '9' ? !std::isdigit(d[i]) : d[i] != static_cast<uint8_t>(pattern[i])) return false;
    }
    return true;
}

FlashChipId Chip0(const Options& o) { return o.flashChips.empty() ? FlashChipId{} : o.flashChips[0]; }

} // namespace

const UpdateSoftware::Command UpdateSoftware::kCommands[] = {
    {kMiGiveFlashCode, 1, &UpdateSoftware::FlashCode},
    {kMiSimulateFlash, 4, &UpdateSoftware::SimulateFlash},
    {kMiGiveFlashIds, 1, &UpdateSoftware::FlashIds},
    {kMiGiveFlashSize, 0, &UpdateSoftware::FlashSize},
    {kMiTestArea, 8, &UpdateSoftware::TestArea},
    {kMiEraseFlashArea, 2, &UpdateSoftware::EraseArea},
    {kMiEraseFlash, 1, &UpdateSoftware::EraseAll},
    {kMiCompressionOn, 10, &UpdateSoftware::CompressionOn},
    {kMiCompressionOff, 0, &UpdateSoftware::CompressionOff},
    {kMiLineRate, 4, &UpdateSoftware::LineRate},
    {kMiMapInfoSize, 0, &UpdateSoftware::MapInfoSize},
    {kMiMapInfoData, 0, &UpdateSoftware::MapInfoData},
    {kMiMapInfoEnd, 0, &UpdateSoftware::MapInfoEnd},
    {kMiAlignmentType, 0, &UpdateSoftware::AckOnly},
    {kMiSetTimingA, 0, &UpdateSoftware::AckOnly},
    {kMiSetTimingB, 0, &UpdateSoftware::AckOnly},
    {kMiGiveSwInfo, 0, &UpdateSoftware::SwInfo},
    {kMiReadArea, 8, &UpdateSoftware::ReadArea},
    {kMiSplitValues, 16, &UpdateSoftware::SplitValues},
    {kMiEot, 0, &UpdateSoftware::Eot},
    {kMiAbort, 0, &UpdateSoftware::Abort},
};

void UpdateSoftware::OnControl(uint8_t mi, const Data& d) {
    for (const Command& c : kCommands) {
        if (c.mi != mi) continue;
        if (d.size() < c.minData) {
            c_.log.Write("mi_short", {Hex("mi", mi), Int("length", static_cast<long long>(d.size()))});
            link_.SendError({0xFF});
            return;
        }
        (this->*c.run)(d);
        return;
    }
    link_.SendError({0xFF});
}

// A record programs its bytes in order; a byte that cannot be programmed is reported in place
// of the ACK.
void UpdateSoftware::OnRecord(const Frame& f) {
    PhoneState& s = c_.s;
    uint32_t failedAt = 0;
    s.softwareGood = false;
    if (!s.flash.Program(f.address, f.payload.data(), f.payload.size(), failedAt)) {
        c_.log.Write("program_error", {Hex("address", f.address, 6), Hex("failed_at", failedAt, 6)});
        link_.SendError({0x70, 0x01, static_cast<uint8_t>(failedAt >> 16), static_cast<uint8_t>(failedAt >> 8),
                         static_cast<uint8_t>(failedAt)});
        return;
    }
    link_.AcknowledgeRecord();
    ++s.recordsProgrammed;
    if (IsStamp(f.payload)) {
        s.stampDate.assign(f.payload.begin(), f.payload.begin() + 8);
        s.stampTime.assign(f.payload.begin() + 8, f.payload.end());
    }
    c_.log.Write("record", {Hex("address", f.address, 6), Int("length", static_cast<long long>(f.payload.size()))});
}

void UpdateSoftware::FlashCode(const Data&) {
    const FlashChipId chip0 = Chip0(c_.o);
    const PhoneState& s = c_.s;
    std::vector<uint8_t> a{c_.o.flashForm, static_cast<uint8_t>(chip0.manufacturer), static_cast<uint8_t>(chip0.device),
                           static_cast<uint8_t>(c_.o.flashId2), static_cast<uint8_t>(c_.o.flashId2 >> 8)};
    if (c_.o.flashForm == 3 && s.simulateFlash) {
        // An unknown chip that the PC told the phone to treat as a known one. Both are flash
        // codes (device * 256 + manufacturer): the known chip goes as manufacturer and device,
        // the unknown one least significant byte first.
        a = {4, static_cast<uint8_t>(s.simulateY), static_cast<uint8_t>(s.simulateY >> 8),
             static_cast<uint8_t>(s.simulateX), static_cast<uint8_t>(s.simulateX >> 8)};
    }
    link_.Answer(kMiFlashCode, a);
}

void UpdateSoftware::SimulateFlash(const Data& d) {
    c_.s.simulateFlash = true;
    c_.s.simulateX = d[0] | (d[1] << 8);
    c_.s.simulateY = d[2] | (d[3] << 8);
}

void UpdateSoftware::FlashIds(const Data& d) {
    const std::vector<FlashChipId>& chips = c_.o.flashChips;
    if (d[0] == 0x00) {
        link_.Answer(kMiFlashIds, {0x00, static_cast<uint8_t>(chips.size())});
    } else if (d[0] == 0x10 && d.size() >= 2 && d[1] < chips.size()) {
        const FlashChipId& c = chips[d[1]];
        std::vector<uint8_t> a{0x10, d[1], 0x00};
        PutLe16(a, c.manufacturer);
        PutLe16(a, c.device);
        link_.Answer(kMiFlashIds, a);
    } else {
        link_.SendError({0xFF});
    }
}

void UpdateSoftware::FlashSize(const Data&) {
    std::vector<uint8_t> a;
    PutLe16(a, c_.o.flashUnits);
    link_.Answer(kMiFlashSize, a);
}

void UpdateSoftware::TestArea(const Data& d) {
    uint32_t first = 0, last = 0;
    if (c_.s.flash.AreaBlocks(GetBe32(&d[0]), GetBe32(&d[4]), first, last)) {
        link_.Answer(kMiTestAreaResult, {0x00, static_cast<uint8_t>(first), static_cast<uint8_t>(last)});
    } else {
        link_.Answer(kMiTestAreaResult, {0xFF, 0x00, 0x00});
    }
}

void UpdateSoftware::EraseArea(const Data& d) {
    PhoneState& s = c_.s;
    s.softwareGood = false;
    if (!s.flash.EraseBlocks(d[0], d[1])) {
        // Erase error: detail 1 = 0x10 (no such block), detail 2 = the block.
        const uint8_t bad = d[0] >= s.flash.BlockCount() ? d[0] : d[1];
        link_.SendError({0x60, 0x10, bad});
        return;
    }
    s.blocksErased += d[1] - d[0] + 1u;
    c_.log.Write("erase", {Int("first", d[0]), Int("last", d[1])});
    link_.Answer(kMiEraseFlashAreaDone, {0x10});
}

void UpdateSoftware::EraseAll(const Data&) {
    PhoneState& s = c_.s;
    s.softwareGood = false;
    s.flash.EraseAll();
    s.blocksErased += s.flash.BlockCount();
    c_.log.Write("erase", {Str("what", "code part"), Int("blocks", s.flash.BlockCount())});
    link_.Answer(kMiEraseFlashDone, {c_.o.eraseInfo});
}

void UpdateSoftware::CompressionOn(const Data&) {
    c_.s.compressionOn = c_.o.compression;
    link_.Answer(kMiCompressionAccepted, {static_cast<uint8_t>(c_.o.compression ? 1 : 0)});
}

void UpdateSoftware::CompressionOff(const Data&) { c_.s.compressionOn = false; }

void UpdateSoftware::LineRate(const Data& d) {
    const uint32_t baud = GetLe32(&d[0]);
    if (baud == 0) return;
    simwire::Line l = c_.s.line;
    l.baud = baud;
    c_.EnterPhase(Phase::Tsw, l);
}

void UpdateSoftware::MapInfoSize(const Data&) { c_.s.mapInfo.clear(); }

void UpdateSoftware::MapInfoData(const Data& d) { c_.s.mapInfo.insert(c_.s.mapInfo.end(), d.begin(), d.end()); }

void UpdateSoftware::MapInfoEnd(const Data& d) {
    c_.log.Write("map_info", {Int("length", static_cast<long long>(c_.s.mapInfo.size())), Hex("end", d.empty() ? 0 : d[0])});
}

void UpdateSoftware::AckOnly(const Data&) {}

void UpdateSoftware::SwInfo(const Data&) {
    const PhoneState& s = c_.s;
    std::vector<uint8_t> a;
    if (c_.o.swInfo == SwInfoForm::Blank) {
        a.assign(33, 0xFF);
    } else {
        a = Text(s.swDate, 8);
        const std::vector<uint8_t> second = c_.o.swInfo == SwInfoForm::Time ? Text(s.swTime, 16) : Text(s.model, 16);
        a.insert(a.end(), second.begin(), second.end());
        a.resize(32, 0x00);
        a.push_back(c_.o.swVersion);
    }
    link_.Answer(kMiSwInfo, a);
}

void UpdateSoftware::ReadArea(const Data& d) {
    const uint32_t start = GetLe32(&d[0]);
    std::vector<uint8_t> a(d.begin(), d.begin() + 4);
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t b = 0xFF;
        c_.s.flash.Read(start + i, b);
        a.push_back(b);
    }
    if (link_.Answer(kMiAreaData, a)) link_.Answer(kMiAreaEnd, {});
}

// Split software is closed by its values in place of the final MI_EOT: the new software is
// marked good without a date stamp or statistics.
void UpdateSoftware::SplitValues(const Data& d) {
    PhoneState& s = c_.s;
    c_.log.Write("split_values", {Bytes("data", d)});
    ++s.updateCount;
    TakeNewIdentity();
    DamageFlash();
    c_.log.Write("update_done", {Int("records", s.recordsProgrammed), Str("sw_date", s.swDate), Str("model", s.model),
                                 Str("closed_by", "split values")});
    link_.Answer(kMiSplitValuesDone, {0x00});
    std::string e;
    c_.WriteDump(e);
    c_.EnterPhase(Phase::Off, s.line);
}

// The new software's identity is read from its own flash where it carries it; from now on a
// switch-on starts it.
void UpdateSoftware::TakeNewIdentity() {
    PhoneState& s = c_.s;
    const Options& o = c_.o;
    auto fromFlash = [&](uint32_t address, size_t count, std::string& out) {
        std::string t;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t a = address + static_cast<uint32_t>(i);
            uint8_t b = 0;
            if (!s.flash.ProgrammedNow(a) || !s.flash.Read(a, b)) return false;
            if (b == 0) break;
            t += static_cast<char>(b);
        }
        out = t;
        return !t.empty();
    };
    if (!fromFlash(o.DateAddress(), 8, s.swDate) && !o.newSwDate.empty()) s.swDate = o.newSwDate;
    fromFlash(o.DateAddress() + 8, 8, s.swTime);
    fromFlash(o.ModelAddress(), 16, s.model);
    s.blocksErased = 0;
    s.softwareGood = true;
}

// The bytes the scenario damages lose what was written once the new software has been marked
// good: the update software's own checks passed, only a read-back can find them.
void UpdateSoftware::DamageFlash() {
    for (const uint32_t a : c_.o.damages) {
        uint8_t before = 0xFF;
        const bool inside = c_.s.flash.Read(a, before) && c_.s.flash.Damage(a);
        uint8_t after = before;
        c_.s.flash.Read(a, after);
        c_.log.Write("flash_damage", {Hex("address", a, 6), Int("inside", inside), Hex("before", before), Hex("after", after)});
    }
}

// The final MI_EOT: the update software checks and marks the new software as good, and answers
// with its statistics.
void UpdateSoftware::Eot(const Data&) {
    PhoneState& s = c_.s;
    const Options& o = c_.o;
    ++s.updateCount;
    const std::string thisDate = s.stampDate.empty() ? "00.00.00" : s.stampDate;
    const std::string thisTime = s.stampTime.empty() ? "00:00:00" : s.stampTime;
    std::vector<uint8_t> st = Text(s.prevDate, 8);
    auto add = [&](const std::vector<uint8_t>& v) { st.insert(st.end(), v.begin(), v.end()); };
    add(Text(s.prevTime, 8));
    add(Text(thisDate, 8));
    add(Text(thisTime, 8));
    st.resize(40, 0x00);
    const FlashChipId chip0 = Chip0(o);
    // The flash code as the PC's flash table counts it (device * 256 + manufacturer): least
    // significant first, the two bytes come in the order of the flash code answer.
    PutLe16(st, (chip0.device & 0xFF) << 8 | (chip0.manufacturer & 0xFF));
    PutLe16(st, s.updateCount);
    PutLe16(st, s.blocksErased ? s.blocksErased : o.erasePulses);
    PutLe16(st, 0);
    PutLe16(st, s.interruptions);

    TakeNewIdentity();
    DamageFlash();
    s.prevDate = thisDate;
    s.prevTime = thisTime;
    c_.log.Write("update_done", {Int("records", s.recordsProgrammed), Str("sw_date", s.swDate), Str("model", s.model),
                                 Str("stamp", thisDate + thisTime)});
    link_.Answer(0x00, st);
    std::string e;
    c_.WriteDump(e);
    c_.EnterPhase(Phase::Off, s.line);
}

void UpdateSoftware::Abort(const Data&) {
    ++c_.s.interruptions;
    c_.log.Write("abort", {Int("records", c_.s.recordsProgrammed)});
    std::string e;
    c_.WriteDump(e);
    c_.EnterPhase(Phase::Off, c_.s.line);
}

} // namespace phonesim
