#include "phonesim/phone.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>

namespace phonesim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

uint8_t Xor(const uint8_t* data, size_t count) {
    uint8_t x = 0;
    for (size_t i = 0; i < count; ++i) x ^= data[i];
    return x;
}

// A phone-side blob begins with an ASCII tag and a NUL byte.
std::string TagOf(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count && i < 40; ++i) {
        if (data[i] == 0) return std::string(reinterpret_cast<const char*>(data), i);
        if (data[i] < 0x20 || data[i] > 0x7E) return "";
    }
    return "";
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<uint8_t> Text(const std::string& s, size_t width) {
    std::vector<uint8_t> out(s.begin(), s.end());
    out.resize(width, 0);
    return out;
}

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

// The loader's rate factor by the tag of Tarn block 4.
uint32_t FactorOfBlock4(const std::string& tag) {
    if (tag == "BOT TARN 4 NORMAL") return 1;
    if (tag == "BOT TARN 4 DOUBLE") return 2;
    if (tag == "BOT HITARN 4 NORMAL") return 4;
    if (tag == "BOT HITARN 4 TRACECABLE") return 2;
    if (tag == "BOT HITARN 4 FAST") return 2;
    return 1;
}

// Rates of the E-Tarn "Switch Baudrate" blocks by rate code.
uint32_t EtarnBaudOfTag(const std::string& tag) {
    static const struct { const char* tag; uint32_t baud; } kRates[] = {
        {"BOT ETARN BAUD 9", 115200}, {"BOT ETARN BAUD 10", 200000}, {"BOT ETARN BAUD 11", 230000},
        {"BOT ETARN BAUD 12", 400000}, {"BOT ETARN BAUD 13", 460000}};
    for (const auto& r : kRates) {
        if (tag == r.tag) return r.baud;
    }
    return 0;
}

} // namespace

const char* PhaseName(Phase p) {
    switch (p) {
    case Phase::Normal: return "normal";
    case Phase::AtMode: return "at";
    case Phase::Off: return "off";
    case Phase::Loader: return "loader";
    case Phase::Tsw: return "tsw";
    }
    return "?";
}

namespace {

uint32_t DefaultBase(const Options& o) {
    if (o.flashBase != 0xFFFFFFFF) return o.flashBase;
    return o.chip == "etarn" ? 0x800000 : 0x000000;
}

uint32_t FlashBytes(const Options& o) {
    const uint64_t size = static_cast<uint64_t>(o.flashUnits) * 131072u;
    const uint64_t room = 0x1000000u - DefaultBase(o);
    return static_cast<uint32_t>(std::min(size, room));
}

} // namespace

Phone::Phone(const Options& options, EventLog& log)
    : o_(options), log_(log), flash_(DefaultBase(options), FlashBytes(options), options.blockSize, options.oldSoftware),
      swDate_(options.swDate), swTime_(options.swTime), model_(options.model), prevDate_(options.prevDate),
      prevTime_(options.prevTime), updateCount_(options.updateCount), interruptions_(options.interruptions) {
    for (const Options::Preload& p : o_.preloads) flash_.Preload(p.address, p.bytes);
    nakLeft_.clear();
    for (const Fault& f : o_.naks) nakLeft_.push_back(f.count);
    for (const Fault& f : o_.rubbish) rubbishLeft_.push_back(f.count);
    errorUsed_.assign(o_.errors.size(), false);
    textUsed_.assign(o_.texts.size(), false);
    unknownUsed_.assign(o_.unknownMis.size(), false);
    lateUsed_.assign(o_.lates.size(), false);

    if (o_.start == "normal") {
        phase_ = o_.atMode != "no" ? Phase::AtMode : Phase::Normal;
        line_ = LineOf(o_.rate ? o_.rate : (phase_ == Phase::AtMode ? 19200 : 57600),
                       o_.framing.empty() ? "8N1" : o_.framing);
    } else if (o_.start == "off") {
        phase_ = Phase::Off;
        line_ = LineOf(o_.rate ? o_.rate : 57600, o_.framing.empty() ? "8N1" : o_.framing);
    } else {
        phase_ = o_.start == "loader" ? Phase::Loader : Phase::Tsw;
        line_ = LineOf(o_.rate ? o_.rate : 57600, o_.framing.empty() ? DefaultFraming() : o_.framing);
        sendLoaderStart_ = phase_ == Phase::Loader;
        loaderFactor_ = o_.loaderFactor ? o_.loaderFactor : 1;
        if (phase_ == Phase::Tsw) softwareGood_ = true;
    }
}

simwire::Line Phone::LineOf(uint32_t baud, const std::string& framing) const {
    simwire::Line l;
    l.baud = baud;
    l.dataBits = static_cast<uint8_t>(framing[0] - '0');
    l.parity = framing[1];
    l.stopBits = static_cast<uint8_t>(framing[2] - '0');
    return l;
}

std::string Phone::DefaultFraming() const { return IsEtarn(o_) ? "8N1" : "8E1"; }

bool Phone::WriteDump(std::string& error) const { return flash_.WriteDump(o_.flashDump, error); }

void Phone::EnterPhase(Phase p, const simwire::Line& line) {
    if (p != phase_) log_.Write("phase", {Str("from", PhaseName(phase_)), Str("to", PhaseName(p))});
    phase_ = p;
    line_ = line;
    if (w_) w_->SetLine(line);
    if (p == Phase::Off) {
        offSince_ = Clock::now();
        risesAtOff_ = w_ ? w_->DtrRises() : 0;
        maskIndex_ = 0;
        offRequested_ = false;
    }
}

void Phone::Serve(int fd) {
    Wire wire(fd, log_, o_.pace, o_.cable == "tracecable");
    w_ = &wire;
    log_.Write("connect", {Str("phase", PhaseName(phase_))});
    if (!wire.Handshake()) {
        log_.Write("line_error", {Str("what", "no HELLO from the PC")});
        w_ = nullptr;
        return;
    }
    wire.SetLine(line_);
    if (phase_ == Phase::Off) EnterPhase(Phase::Off, line_);
    while (!wire.Closed() && !stop_) {
        switch (phase_) {
        case Phase::Normal: RunNormal(); break;
        case Phase::AtMode: RunAtMode(); break;
        case Phase::Off: RunOff(); break;
        case Phase::Loader:
        case Phase::Tsw: RunBlockProtocol(); break;
        }
    }
    log_.Write("disconnect", {Str("phase", PhaseName(phase_))});
    std::string error;
    if (!WriteDump(error)) log_.Write("dump_error", {Str("what", error)});
    w_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Switched off: the boot ROM wakes on the ignition input (DTR through the cable) or on the
// power key (manual-on-ms), measures the rate of the PC's wake-up byte, and takes blocks.

bool Phone::Awake() const {
    const auto now = Clock::now();
    if (o_.manualOnMs && now - offSince_ >= milliseconds(o_.manualOnMs)) return true;
    if (w_->DtrRises() == risesAtOff_) return false;
    return w_->Dtr() || now - w_->DtrFell() < milliseconds(3000);
}

void Phone::RunOff() {
    Wire::Char c;
    const Wire::Got g = w_->ReadUsable(c, 100);
    if (g != Wire::Got::Char || !Awake()) return;
    const bool etarn = IsEtarn(o_);
    const uint8_t wake = etarn ? 0x55 : 0x00;
    if (c.byte != wake) return;
    // The ROM times the start bit of the wake-up byte and takes the PC's rate and framing.
    simwire::Line l = w_->Pc();
    if (o_.bootRate) l.baud = o_.bootRate;
    if (!(l == w_->Own())) EnterPhase(Phase::Off, l);
    line_ = l;
    if (etarn) {
        const uint8_t mask = o_.masks[std::min(maskIndex_, o_.masks.size() - 1)];
        ++maskIndex_;
        w_->Send(mask);
        log_.Write("boot_sync", {Str("rom", "etarn"), Hex("answer", mask), Int("baud", l.baud)});
        if ((mask & 0xF0) == 0xA0) RunEtarnBlocks();
    } else {
        w_->Send(kPrompt);
        log_.Write("boot_sync", {Str("rom", "tarn"), Hex("answer", kPrompt), Int("baud", l.baud)});
        RunTarnBlocks();
    }
}

// Reads length, data and XOR of one block. Bytes equal to skip in front of the length are the
// PC's surplus wake-up bytes and are passed over. False on time-out or a bad XOR.
bool Phone::ReadBootBlock(std::vector<uint8_t>& data, uint8_t skip, int firstTimeoutMs) {
    Wire::Char c;
    data.clear();
    for (;;) {
        if (w_->ReadUsable(c, firstTimeoutMs) != Wire::Got::Char) {
            log_.Write("boot_timeout", {});
            return false;
        }
        if (c.byte != skip) break;
    }
    const uint8_t length = c.byte;
    for (unsigned i = 0; i <= length; ++i) {
        if (w_->ReadUsable(c, 1000) != Wire::Got::Char) {
            log_.Write("boot_timeout", {Int("length", length), Int("received", i)});
            return false;
        }
        data.push_back(c.byte);
    }
    const uint8_t check = data.back();
    data.pop_back();
    if (Xor(data.data(), data.size()) != check) {
        log_.Write("block_bad", {Int("length", length), Hex("check", check)});
        return false;
    }
    return true;
}

void Phone::RunTarnBlocks() {
    const bool hitarn = o_.chip == "hitarn";
    const std::string generation = hitarn ? "BOT HITARN " : "BOT TARN ";
    const std::string asic = o_.asic == "orlen" ? "ORLEN" : "VESSA";
    std::vector<uint8_t> data;
    for (uint32_t n = 1;; ++n) {
        if (!ReadBootBlock(data, 0x00, 5000)) return;
        const std::string tag = TagOf(data.data(), data.size());
        log_.Write("block", {Str("rom", "tarn"), Int("index", n), Int("length", static_cast<long long>(data.size())),
                             Str("tag", tag)});
        auto reject = [&](const char* why) {
            // A program for another chip does not run: the ROM answers with no prompt.
            log_.Write("block_refused", {Str("tag", tag), Str("why", why)});
            w_->Send(0x00);
        };
        if (n == 1 && tag == "SWON TARN") {
            // The switch-on program reports its ignition hold time and 0xB6, then the phone runs.
            w_->Sleep(20);
            w_->Send({0x64, 0x00, 0xB6});
            SwitchedOn();
            return;
        }
        bool last = false;
        if (tag.empty()) {
            last = n >= o_.bootBlocks;
        } else {
            if (!StartsWith(tag, generation.c_str())) return reject("other chip generation");
            const std::string rest = tag.substr(generation.size());
            if (rest.empty() || rest[0] != static_cast<char>('0' + n)) return reject("out of order");
            if (n == 1 && rest != "1 " + asic) return reject("other ASIC");
            if (n == 4) {
                last = true;
                loaderFactor_ = o_.loaderFactor ? o_.loaderFactor : FactorOfBlock4(tag);
            }
        }
        if (!last) {
            w_->Send(kPrompt);
            continue;
        }
        if (tag.empty()) loaderFactor_ = o_.loaderFactor ? o_.loaderFactor : 1;
        sendLoaderStart_ = true;
        tswTag_.clear();
        tswTagSeen_ = false;
        loaderRecords_ = 0;
        simwire::Line l = line_;
        EnterPhase(Phase::Loader, l);
        return;
    }
}

void Phone::RunEtarnBlocks() {
    std::vector<uint8_t> data;
    Wire::Char c;
    const bool plus = o_.chip == "etarnplus";
    uint32_t n = 1;
    uint8_t skip = 0x55;
    for (;;) {
        if (!ReadBootBlock(data, skip, 5000)) return;
        skip = 0x00; // only the PC's surplus sync bytes come before block 1
        const std::string tag = TagOf(data.data(), data.size());
        log_.Write("block", {Str("rom", "etarn"), Int("index", n), Int("length", static_cast<long long>(data.size())),
                             Str("tag", tag)});
        auto refuse = [&](const char* why) {
            // Code for another chip crashes the boot: the phone falls silent.
            log_.Write("block_refused", {Str("tag", tag), Str("why", why)});
        };
        if (n == 1 && tag == "SWON ETARN") {
            w_->Sleep(10);
            w_->Send(kPrompt);
            SwitchedOn();
            return;
        }
        const uint32_t switchBaud = EtarnBaudOfTag(tag);
        if (n == 5 && switchBaud) {
            // "Switch Baudrate": acknowledge, then confirm the new rate with the PC.
            w_->Send(kPrompt);
            const simwire::Line slow = line_;
            simwire::Line fast = line_;
            fast.baud = switchBaud;
            w_->SetLine(fast);
            log_.Write("baud_switch", {Int("baud", switchBaud), Int("fails", o_.etarnSwitchFails)});
            if (w_->Read(c, 5000) != Wire::Got::Char) return;
            const bool heard = c.reception == simwire::Reception::Intact && c.byte == 0x72 && !o_.etarnSwitchFails;
            w_->Send(heard ? 0x72 : 0x00);
            w_->SetLine(slow);
            if (w_->ReadUsable(c, 5000) != Wire::Got::Char) return;
            const bool confirmed = c.byte == 0x72;
            w_->Send(c.byte);
            line_ = confirmed ? fast : slow;
            w_->SetLine(line_);
            log_.Write("baud_switch_result", {Int("baud", line_.baud), Int("confirmed", confirmed)});
            if (w_->ReadUsable(c, 5000) != Wire::Got::Char) return;
            if (c.byte != 0x72) {
                log_.Write("boot_unexpected", {Hex("byte", c.byte)});
                return;
            }
            w_->Send(kPrompt);
            continue;
        }
        if (!tag.empty()) {
            char want[24];
            std::snprintf(want, sizeof want, "BOT ETARN %u", n);
            if (!StartsWith(tag, want) || (tag.size() > std::strlen(want) && tag[std::strlen(want)] != ' ')) {
                return refuse("out of order or other chip");
            }
            if (n == 1 && tag != "BOT ETARN 1 EXTRAM" && !(plus && tag == "BOT ETARN 1 INTRAM")) {
                return refuse("block 1 for other RAM");
            }
        }
        if (n == 2 && o_.memtestError) {
            const uint8_t e = o_.memtestError;
            std::vector<uint8_t> frame{0xFF, 0xFF, 0xFF, 0x02, kMiErrorInfo, e};
            frame.push_back(Xor(frame.data(), frame.size()));
            log_.Write("fault", {Str("kind", "memtest-error"), Hex("code", e)});
            w_->Send(frame);
            EnterPhase(Phase::Off, line_);
            return;
        }
        if (n == 6) {
            sendLoaderStart_ = true;
            loaderFactor_ = 1;
            tswTag_.clear();
            tswTagSeen_ = false;
            loaderRecords_ = 0;
            simwire::Line l = line_;
            l.dataBits = 8;
            l.parity = 'N';
            l.stopBits = 1;
            EnterPhase(Phase::Loader, l);
            return;
        }
        w_->Send(kPrompt);
        ++n;
    }
}

void Phone::SwitchedOn() {
    if (!softwareGood_) {
        log_.Write("switch_on", {Str("result", "no valid software, the phone stays in its boot ROM")});
        EnterPhase(Phase::Off, line_);
        return;
    }
    log_.Write("switch_on", {Str("result", "normal mode"), Str("sw_date", swDate_)});
    if (!o_.exitText.empty()) {
        exitTextAt_ = Clock::now() + milliseconds(o_.exitTextDelayMs);
        exitTextLeft_ = o_.exitTextRepeat;
    }
    if (o_.atMode != "no") EnterPhase(Phase::AtMode, LineOf(19200, "8N1"));
    else EnterPhase(Phase::Normal, LineOf(57600, "8N1"));
}

// ---------------------------------------------------------------------------------------------
// Block protocol: frames FF FF FF N MI data check (control) or A2 A1 A0 N data check (data),
// each answered with ACK or NAK.

Phone::FrameResult Phone::ReadFrame(Frame& f, int firstTimeoutMs) {
    Wire::Char c;
    for (;;) {
        const Wire::Got g = w_->ReadUsable(c, firstTimeoutMs);
        if (g == Wire::Got::Closed) return FrameResult::Closed;
        if (g == Wire::Got::Timeout) return FrameResult::Timeout;
        if (c.byte == kAck || c.byte == kNak) continue; // the PC's answers to the phone's blocks
        break;
    }
    std::vector<uint8_t> raw{c.byte};
    bool damaged = c.reception != simwire::Reception::Intact;
    auto more = [&]() {
        if (w_->ReadUsable(c, 1000) != Wire::Got::Char) return false;
        raw.push_back(c.byte);
        damaged = damaged || c.reception != simwire::Reception::Intact;
        return true;
    };
    for (int i = 0; i < 3; ++i) {
        if (!more()) {
            log_.Write("frame_cut", {Bytes("head", raw)});
            return FrameResult::Bad;
        }
    }
    const unsigned n = raw[3];
    for (unsigned i = 0; i <= n; ++i) {
        if (!more()) {
            log_.Write("frame_cut", {Bytes("head", raw.data(), 4), Int("received", static_cast<long long>(raw.size()))});
            return FrameResult::Bad;
        }
    }
    const bool control = raw[0] == 0xFF && raw[1] == 0xFF && raw[2] == 0xFF;
    if (damaged || Xor(raw.data(), raw.size()) != 0 || (control && n == 0)) {
        log_.Write("frame_bad", {Bytes("head", raw.data(), 4), Int("parity_error", damaged),
                                 Hex("check", raw.back())});
        return FrameResult::Bad;
    }
    f.control = control;
    f.address = (raw[0] << 16) | (raw[1] << 8) | raw[2];
    f.payload.assign(raw.begin() + 4, raw.end() - 1);
    return FrameResult::Ok;
}

bool Phone::SendBlock(uint8_t mi, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame{0xFF, 0xFF, 0xFF, static_cast<uint8_t>(data.size() + 1), mi};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(Xor(frame.data(), frame.size()));
    log_.Write("mi_out", {Hex("mi", mi), Bytes("data", data)});
    for (int tries = 0; tries < 10; ++tries) {
        std::vector<uint8_t> sent = frame;
        if (!badCheckUsed_ && o_.badCheckMi == mi) {
            badCheckUsed_ = true;
            sent.back() ^= 0x5A;
            log_.Write("fault", {Str("kind", "bad-check"), Hex("mi", mi)});
        }
        w_->Send(sent);
        Wire::Char c;
        const Wire::Got g = w_->ReadUsable(c, static_cast<int>(o_.ackTimeoutMs));
        if (g != Wire::Got::Char) {
            // The PC takes some blocks without acknowledging them (a text, the loader's start).
            log_.Write("ack_missing", {Hex("mi", mi)});
            return false;
        }
        if (c.byte == kAck) return true;
        if (c.byte != kNak) {
            w_->Unread(c);
            log_.Write("ack_missing", {Hex("mi", mi), Hex("instead", c.byte)});
            return false;
        }
        log_.Write("nak_in", {Hex("mi", mi)});
    }
    return false;
}

void Phone::SendError(const std::vector<uint8_t>& codeAndDetails) {
    log_.Write("error_report", {Bytes("data", codeAndDetails)});
    SendBlock(kMiErrorInfo, codeAndDetails);
}

bool Phone::Hits(const FaultPoint& at, const Point& p) const {
    switch (at.kind) {
    case FaultPoint::None: return false;
    case FaultPoint::Frame: return p.frame == at.number;
    case FaultPoint::Record: return !p.control && p.record == at.number;
    case FaultPoint::Mi: return p.control && p.mi == at.number && p.miOccurrence == at.occurrence;
    }
    return false;
}

void Phone::RunBlockProtocol() {
    if (sendLoaderStart_) {
        // The loader announces itself at the boot rate, then listens at its own.
        sendLoaderStart_ = false;
        std::vector<uint8_t> frame{0xFF, 0xFF, 0xFF, 0x01, kMiLoaderStart};
        frame.push_back(Xor(frame.data(), frame.size()));
        log_.Write("mi_out", {Hex("mi", kMiLoaderStart), Bytes("data", nullptr, 0)});
        w_->Send(frame);
        if (loaderFactor_ > 1) {
            simwire::Line l = line_;
            l.baud = line_.baud * loaderFactor_;
            EnterPhase(Phase::Loader, l);
            log_.Write("loader_rate", {Int("factor", loaderFactor_), Int("baud", l.baud)});
        }
    }
    Frame f;
    const FrameResult r = ReadFrame(f, 200);
    if (r == FrameResult::Timeout || r == FrameResult::Closed) return;
    if (silent_) return;
    if (r == FrameResult::Bad) {
        w_->Send(kNak);
        log_.Write("nak_out", {});
        return;
    }
    Point p;
    p.frame = framesAccepted_ + 1;
    p.control = f.control;
    if (f.control) {
        p.mi = f.payload[0];
        p.miOccurrence = miCount_[p.mi] + 1;
    } else if (phase_ == Phase::Tsw) {
        p.record = recordsProgrammed_ + 1;
    }
    if (f.control) {
        log_.Write("mi_in", {Hex("mi", p.mi), Bytes("data", f.payload.data() + 1, f.payload.size() - 1),
                             Str("phase", PhaseName(phase_))});
    }
    if (Hits(o_.silence, p)) {
        silent_ = true;
        log_.Write("fault", {Str("kind", "silence"), Int("frame", p.frame)});
        return;
    }
    for (size_t i = 0; i < o_.naks.size(); ++i) {
        if (nakLeft_[i] && Hits(o_.naks[i].at, p)) {
            --nakLeft_[i];
            log_.Write("fault", {Str("kind", "nak"), Int("frame", p.frame)});
            w_->Send(kNak);
            return;
        }
    }
    for (size_t i = 0; i < o_.rubbish.size(); ++i) {
        if (rubbishLeft_[i] && Hits(o_.rubbish[i].at, p)) {
            --rubbishLeft_[i];
            log_.Write("fault", {Str("kind", "rubbish"), Int("frame", p.frame), Hex("byte", o_.rubbishByte)});
            w_->Send(o_.rubbishByte);
            return;
        }
    }
    ++framesAccepted_;
    if (f.control) ++miCount_[p.mi];
    for (size_t i = 0; i < o_.errors.size(); ++i) {
        if (!errorUsed_[i] && Hits(o_.errors[i].at, p)) {
            errorUsed_[i] = true;
            log_.Write("fault", {Str("kind", "error"), Int("frame", p.frame), Bytes("data", o_.errors[i].data)});
            if (f.control) w_->Send(kAck); // a data record gets the report in place of its ACK
            SendError(o_.errors[i].data);
            return;
        }
    }
    // A data record of the update software is acknowledged once it is programmed.
    if (f.control || phase_ == Phase::Loader) w_->Send(kAck);
    for (size_t i = 0; i < o_.lates.size(); ++i) {
        if (!lateUsed_[i] && Hits(o_.lates[i].at, p)) {
            lateUsed_[i] = true;
            log_.Write("fault", {Str("kind", "late"), Int("frame", p.frame), Int("ms", o_.lates[i].ms)});
            w_->Sleep(static_cast<int>(o_.lates[i].ms));
        }
    }
    for (size_t i = 0; i < o_.texts.size(); ++i) {
        if (!textUsed_[i] && Hits(o_.texts[i].at, p)) {
            textUsed_[i] = true;
            log_.Write("fault", {Str("kind", "text"), Int("frame", p.frame), Str("text", o_.texts[i].text)});
            SendBlock(kMiText, std::vector<uint8_t>(o_.texts[i].text.begin(), o_.texts[i].text.end()));
        }
    }
    for (size_t i = 0; i < o_.unknownMis.size(); ++i) {
        if (!unknownUsed_[i] && Hits(o_.unknownMis[i].at, p)) {
            unknownUsed_[i] = true;
            log_.Write("fault", {Str("kind", "unknown-mi"), Int("frame", p.frame), Hex("mi", o_.unknownMis[i].data[0])});
            SendBlock(o_.unknownMis[i].data[0], {});
            return;
        }
    }
    if (phase_ == Phase::Loader) HandleLoaderFrame(f);
    else if (f.control) HandleTswControl(f);
    else HandleTswRecord(f);
}

void Phone::Answer(uint8_t mi, const std::vector<uint8_t>& data) { SendBlock(mi, data); }

// The loader takes the update program into RAM and starts it on MI_EOT, if it was written for
// this chip: its first record begins with its tag.
void Phone::HandleLoaderFrame(const Frame& f) {
    if (!f.control) {
        ++loaderRecords_;
        if (!tswTagSeen_) {
            tswTagSeen_ = true;
            tswTag_ = TagOf(f.payload.data(), f.payload.size());
            log_.Write("tsw_start", {Str("tag", tswTag_), Hex("address", f.address, 6)});
        }
        return;
    }
    const uint8_t mi = f.payload[0];
    if (mi != kMiEot) {
        SendError({0xFF});
        return;
    }
    std::string want;
    if (o_.chip == "tarn") want = o_.asic == "orlen" ? "TSW A " : "TSW B ";
    else if (o_.chip == "hitarn") want = o_.asic == "vessa" ? "TSW E " : "";
    else if (o_.chip == "etarn") want = o_.asic == "vessa" ? "TSW C " : "";
    else want = o_.asic == "vessa" ? "TSW D " : "";
    const bool untagged = tswTagSeen_ && tswTag_.empty();
    const bool fits = loaderRecords_ > 0 && (untagged || (!want.empty() && StartsWith(tswTag_, want.c_str())));
    log_.Write("tsw_loaded", {Str("tag", tswTag_), Int("records", loaderRecords_), Int("runs", fits)});
    if (!fits) {
        SendError({o_.wrongTswError});
        return;
    }
    phase_ = Phase::Tsw;
    log_.Write("phase", {Str("from", "loader"), Str("to", "tsw")});
    Answer(kMiTswRunning, {});
}

void Phone::HandleTswRecord(const Frame& f) {
    // A byte that cannot be programmed is reported in place of the ACK.
    uint32_t failedAt = 0;
    softwareGood_ = false;
    if (!flash_.Program(f.address, f.payload.data(), f.payload.size(), failedAt)) {
        log_.Write("program_error", {Hex("address", f.address, 6), Hex("failed_at", failedAt, 6)});
        SendError({0x70, 0x01, static_cast<uint8_t>(failedAt >> 16), static_cast<uint8_t>(failedAt >> 8),
                   static_cast<uint8_t>(failedAt)});
        return;
    }
    w_->Send(kAck);
    ++recordsProgrammed_;
    if (IsStamp(f.payload)) {
        stampDate_.assign(f.payload.begin(), f.payload.begin() + 8);
        stampTime_.assign(f.payload.begin() + 8, f.payload.end());
    }
    log_.Write("record", {Hex("address", f.address, 6), Int("length", static_cast<long long>(f.payload.size()))});
}
