#include "phonesim/loader.h"

namespace phonesim {

namespace {

// The tag an update program for this chip and ASIC begins with ("" : none exists).
const char* WantedTag(Chip chip, Asic asic) {
    switch (chip) {
    case Chip::Tarn: return asic == Asic::Orlen ? "TSW A " : "TSW B ";
    case Chip::HiTarn: return asic == Asic::Vessa ? "TSW E " : "";
    case Chip::ETarn: return asic == Asic::Vessa ? "TSW C " : "";
    case Chip::ETarnPlus: return asic == Asic::Vessa ? "TSW D " : "";
    }
    return "";
}

} // namespace

void Loader::OnRecord(const Frame& f) {
    PhoneState& s = c_.s;
    ++s.loaderRecords;
    if (!s.tswTagSeen) {
        s.tswTagSeen = true;
        s.tswTag = TagOf(f.payload.data(), f.payload.size());
        c_.log.Write("tsw_start", {Str("tag", s.tswTag), Hex("address", f.address, 6)});
    }
    link_.AcknowledgeRecord();
}

void Loader::OnControl(uint8_t mi, const std::vector<uint8_t>&) {
    PhoneState& s = c_.s;
    if (mi == kMiAbort) {
        c_.log.Write("abort", {Str("phase", "loader")});
        c_.EnterPhase(Phase::Off, s.line);
        return;
    }
    if (mi != kMiEot) {
        link_.SendError({0xFF});
        return;
    }
    const std::string want = WantedTag(c_.o.chip, c_.o.asic);
    const bool untagged = s.tswTagSeen && s.tswTag.empty();
    const bool fits = s.loaderRecords > 0 && (untagged || (!want.empty() && StartsWith(s.tswTag, want.c_str())));
    c_.log.Write("tsw_loaded", {Str("tag", s.tswTag), Int("records", s.loaderRecords), Int("runs", fits)});
    if (!fits) {
        link_.SendError({c_.o.wrongTswError});
        return;
    }
    c_.EnterPhase(Phase::Tsw, s.line);
    link_.Answer(kMiTswRunning, {});
}

} // namespace phonesim
