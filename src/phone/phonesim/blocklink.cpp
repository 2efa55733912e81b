#include "phonesim/blocklink.h"

#include <algorithm>
#include <chrono>

namespace phonesim {

namespace {

// The phone sends a block of its own at most this often while the PC NAKs it.
constexpr uint32_t kBlockSends = 10;
// A data record carries at most 64 bytes; a larger count is a frame out of step.
constexpr unsigned kMaxRecordData = 64;
// Quiet after a bad frame: this many character times without a character, at most this long.
constexpr uint64_t kQuietChars = 4;
constexpr int kMaxQuietMs = 2000;

} // namespace

BlockLink::FrameResult BlockLink::ReadFrame(Frame& f, int firstTimeoutMs) {
    Wire& w = *c_.w;
    Wire::Char c;
    for (;;) {
        const Wire::Got g = w.ReadUsable(c, firstTimeoutMs);
        if (g == Wire::Got::Closed) return FrameResult::Closed;
        if (g == Wire::Got::Timeout) return FrameResult::Timeout;
        // A late ACK of the phone's own block; otherwise 0x06 is the first address byte of a record.
        if (c.byte == kAck && c_.s.ackMayCome) {
            c_.s.ackMayCome = false;
            continue;
        }
        break;
    }
    std::vector<uint8_t> raw{c.byte};
    bool damaged = c.reception != simwire::Reception::Intact;
    bool noisy = c.noisy;
    auto more = [&]() {
        if (w.ReadUsable(c, 1000) != Wire::Got::Char) return false;
        raw.push_back(c.byte);
        damaged = damaged || c.reception != simwire::Reception::Intact;
        noisy = noisy || c.noisy;
        return true;
    };
    for (int i = 0; i < 3; ++i) {
        if (!more()) {
            c_.log.Write("frame_cut", {Bytes("head", raw)});
            return FrameResult::Bad;
        }
    }
    const unsigned n = raw[3];
    const bool control = raw[0] == kLead && raw[1] == kLead && raw[2] == kLead;
    if (!control && n > kMaxRecordData) {
        c_.log.Write("frame_bad", {Bytes("head", raw.data(), 4), Str("reason", "record length")});
        return FrameResult::Bad;
    }
    for (unsigned i = 0; i <= n; ++i) {
        if (!more()) {
            c_.log.Write("frame_cut", {Bytes("head", raw.data(), 4), Int("received", static_cast<long long>(raw.size()))});
            return FrameResult::Bad;
        }
    }
    if (damaged || Xor(raw.data(), raw.size()) != 0 || (control && n == 0)) {
        c_.log.Write("frame_bad", {Bytes("head", raw.data(), 4), Int("parity_error", damaged), Hex("check", raw.back())});
        return FrameResult::Bad;
    }
    // For the bench: the noise damaged this frame and the check did not show it.
    if (noisy) c_.log.Write("noise_passed", {Bytes("head", raw.data(), 4), Int("length", static_cast<long long>(raw.size()))});
    f.control = control;
    f.address = (raw[0] << 16) | (raw[1] << 8) | raw[2];
    f.payload.assign(raw.begin() + 4, raw.end() - 1);
    return FrameResult::Ok;
}

// The rest of a damaged frame, or of one the line lengthened, is still coming or already here;
// left in, it would be read as the head of the next frame and could with the PC's repetition
// make up a valid frame that was never sent. The NAK goes out once the line is quiet.
void BlockLink::AwaitQuiet() {
    Wire& w = *c_.w;
    const auto charMs = static_cast<int>(simwire::CharNanos(w.Pc()) * kQuietChars / 1000000);
    const int quietMs = std::max(charMs, 2);
    const Clock::TimePoint until = c_.clock.Now() + std::chrono::milliseconds(kMaxQuietMs);
    long long dropped = 0;
    Wire::Char c;
    while (c_.clock.Now() < until && w.Read(c, quietMs) == Wire::Got::Char) ++dropped;
    if (dropped) c_.log.Write("dropped", {Int("count", dropped)});
}

std::vector<uint8_t> BlockLink::BlockFrame(uint8_t mi, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame;
    frame.reserve(data.size() + 6);
    for (uint8_t b : {kLead, kLead, kLead, static_cast<uint8_t>(data.size() + 1), mi}) frame.push_back(b);
    for (uint8_t b : data) frame.push_back(b);
    frame.push_back(Xor(frame.data(), frame.size()));
    FaultAt own;
    own.own = true;
    own.mi = mi;
    if (c_.faults.Take(FaultKind::BadCheck, own)) {
        frame.back() ^= 0x5A;
        c_.log.Write("fault", {Str("kind", "bad-check"), Hex("mi", mi)});
    }
    return frame;
}

void BlockLink::SendStray() {
    if (!stray_) return;
    c_.log.Write("stray", {Hex("byte", stray_->data[0])});
    c_.w->Send(stray_->data[0]);
    stray_ = nullptr;
}

bool BlockLink::SendBlock(uint8_t mi, const std::vector<uint8_t>& data) {
    Wire& w = *c_.w;
    c_.log.Write("mi_out", {Hex("mi", mi), Bytes("data", data)});
    SendStray();
    for (uint32_t sends = 0; sends < kBlockSends; ++sends) {
        w.Send(BlockFrame(mi, data));
        Wire::Char c;
        const Wire::Got g = w.ReadUsable(c, static_cast<int>(c_.o.ackTimeoutMs));
        if (g != Wire::Got::Char) {
            // The PC takes some blocks without acknowledging them (a text while it expects none).
            c_.log.Write("ack_missing", {Hex("mi", mi)});
            c_.s.ackMayCome = true;
            return false;
        }
        if (c.byte == kAck) return true;
        if (c.byte != kNak) {
            w.Unread(c);
            c_.log.Write("ack_missing", {Hex("mi", mi), Hex("instead", c.byte)});
            return false;
        }
        c_.log.Write("nak_in", {Hex("mi", mi)});
    }
    return false;
}

void BlockLink::SendError(const std::vector<uint8_t>& codeAndDetails) {
    c_.log.Write("error_report", {Bytes("data", codeAndDetails)});
    SendBlock(kMiErrorInfo, codeAndDetails);
}

void BlockLink::SendText(const Fault& f) { SendBlock(kMiText, std::vector<uint8_t>(f.text.begin(), f.text.end())); }

bool BlockLink::Answer(uint8_t mi, const std::vector<uint8_t>& data) {
    const bool first = !answered_;
    answered_ = true;
    if (textInstead_) {
        if (first) SendText(*textInstead_);
        return false;
    }
    return SendBlock(mi, first && answerData_ ? answerData_->data : data);
}

void BlockLink::AcknowledgeRecord() {
    if (textInstead_) SendText(*textInstead_);
    else {
        SendStray();
        c_.w->Send(kAck);
    }
}

// The loader's first block is not acknowledged at once: the PC answers it with the ACK that
// opens the update software (at the loader's rate), or NAKs it at the boot rate when it could
// not take it.
void BlockLink::SendLoaderStart() {
    PhoneState& s = c_.s;
    if (s.loaderStartSends == 0) c_.log.Write("mi_out", {Hex("mi", kMiLoaderStart), Bytes("data", nullptr, 0)});
    else c_.EnterPhase(Phase::Loader, s.loaderBootLine);
    ++s.loaderStartSends;
    c_.w->Send(BlockFrame(kMiLoaderStart, {}));
    s.loaderStartPending = true;
    s.ackMayCome = true;
    if (s.loaderFactor > 1) {
        simwire::Line l = s.loaderBootLine;
        l.baud = s.loaderBootLine.baud * s.loaderFactor;
        c_.EnterPhase(Phase::Loader, l);
        if (s.loaderStartSends == 1) c_.log.Write("loader_rate", {Int("factor", s.loaderFactor), Int("baud", l.baud)});
    }
}

// False while nothing else is to be done with what came.
bool BlockLink::AwaitLoaderStartAnswer() {
    PhoneState& s = c_.s;
    Wire::Char c;
    if (c_.w->Read(c, 200) != Wire::Got::Char) return false;
    if (c.reception == simwire::Reception::Intact && c.byte == kAck) {
        s.loaderStartPending = false;
        s.ackMayCome = false;
        return false;
    }
    // A NAK, or a character that came at the boot rate while the loader listens at its own.
    const bool garbled = c.reception == simwire::Reception::Garbled;
    if (c.byte == kNak || garbled) {
        c_.log.Write("nak_in", {Hex("mi", kMiLoaderStart), Int("garbled", garbled)});
        if (s.loaderStartSends < kBlockSends) SendLoaderStart();
        else s.loaderStartPending = false;
        return false;
    }
    // A frame without the ACK before it: the PC took the block all the same.
    c_.w->Unread(c);
    s.loaderStartPending = false;
    s.ackMayCome = false;
    return true;
}

void BlockLink::Step(FrameHandler& handler) {
    PhoneState& s = c_.s;
    Wire& w = *c_.w;
    if (s.sendLoaderStart) {
        // The loader announces itself at the boot rate, then listens at its own.
        s.sendLoaderStart = false;
        s.loaderStartSends = 0;
        SendLoaderStart();
    }
    if (s.loaderStartPending && !AwaitLoaderStartAnswer()) return;
    Frame f;
    const FrameResult r = ReadFrame(f, 200);
    if (r == FrameResult::Timeout || r == FrameResult::Closed) return;
    if (s.silent) return;
    if (r == FrameResult::Bad) {
        AwaitQuiet();
        w.Send(kNak);
        c_.log.Write("nak_out", {});
        return;
    }
    FaultAt at;
    at.frame = s.framesAccepted + 1;
    at.control = f.control;
    if (f.control) {
        at.mi = f.payload[0];
        at.miOccurrence = s.miCount[at.mi] + 1;
        c_.log.Write("mi_in", {Hex("mi", at.mi), Bytes("data", f.payload.data() + 1, f.payload.size() - 1),
                               Str("phase", PhaseName(s.phase))});
    } else if (s.phase == Phase::Tsw) {
        at.record = s.recordsProgrammed + 1;
    }
    const auto logFault = [&](const Fault& fault, std::initializer_list<Field> more) {
        std::vector<Field> fields{Str("kind", FaultKindName(fault.kind)), Int("frame", at.frame)};
        fields.insert(fields.end(), more.begin(), more.end());
        c_.log.Write("fault", fields);
    };

    // Faults in place of the ACK: the frame does not count as accepted.
    if (const Fault* fault = c_.faults.Take(FaultKind::Silence, at)) {
        s.silent = true;
        logFault(*fault, {});
        return;
    }
    if (const Fault* fault = c_.faults.Take(FaultKind::Nak, at)) {
        logFault(*fault, {});
        w.Send(kNak);
        return;
    }
    if (const Fault* fault = c_.faults.Take(FaultKind::Rubbish, at)) {
        logFault(*fault, {Hex("byte", c_.o.rubbishByte)});
        w.Send(c_.o.rubbishByte);
        return;
    }
    ++s.framesAccepted;
    if (f.control) ++s.miCount[at.mi];
    // Whatever answers the frame (its answer block, a text, an error report, a record's ACK)
    // has the stray character in front; a command answered by its ACK alone has it after the ACK.
    stray_ = c_.faults.Take(FaultKind::Stray, at);
    if (stray_) logFault(*stray_, {Hex("byte", stray_->data[0])});
    if (const Fault* fault = c_.faults.Take(FaultKind::Error, at)) {
        logFault(*fault, {Bytes("data", fault->data)});
        if (f.control) w.Send(kAck); // a data record gets the report in place of its ACK
        SendError(fault->data);
        stray_ = nullptr;
        return;
    }
    textInstead_ = c_.faults.Take(FaultKind::TextInstead, at);
    answerData_ = c_.faults.Take(FaultKind::AnswerData, at);
    answered_ = false;
    if (textInstead_) logFault(*textInstead_, {Str("text", textInstead_->text)});
    if (answerData_) logFault(*answerData_, {Bytes("data", answerData_->data)});
    // A late answer is late from the moment the frame was in, before its ACK went out.
    Clock::TimePoint lateUntil = c_.clock.Now();
    bool late = false;
    while (const Fault* fault = c_.faults.Take(FaultKind::Late, at)) {
        logFault(*fault, {Int("ms", fault->ms)});
        lateUntil += std::chrono::milliseconds(fault->ms);
        late = true;
    }
    // A data record is acknowledged by the program behind the link, once it has taken it.
    if (f.control) w.Send(kAck);
    if (late) w.SleepUntil(lateUntil);
    while (const Fault* fault = c_.faults.Take(FaultKind::Text, at)) {
        logFault(*fault, {Str("text", fault->text)});
        SendText(*fault);
    }
    if (const Fault* fault = c_.faults.Take(FaultKind::UnknownMi, at)) {
        logFault(*fault, {Hex("mi", fault->data[0])});
        SendBlock(fault->data[0], {});
        textInstead_ = answerData_ = nullptr;
        return;
    }
    if (f.control) handler.OnControl(f.payload[0], std::vector<uint8_t>(f.payload.begin() + 1, f.payload.end()));
    else handler.OnRecord(f);
    SendStray();
    textInstead_ = answerData_ = nullptr;
}

} // namespace phonesim
