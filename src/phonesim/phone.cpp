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
    // Only chip type 3 keeps its software (and its identity) in the upper half of the address space.
    return o.chipType == 3 ? 0x800000 : 0x000000;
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
    textInsteadUsed_.assign(o_.textsInstead.size(), false);
    for (const Fault& f : o_.badChecks) badCheckLeft_.push_back(f.count);

    if (o_.start == "normal") {
        phase_ = o_.atMode != "no" ? Phase::AtMode : Phase::Normal;
        line_ = simwire::LineOf(o_.rate ? o_.rate : (phase_ == Phase::AtMode ? 19200 : 57600),
                       o_.framing.empty() ? "8N1" : o_.framing);
    } else if (o_.start == "off") {
        phase_ = Phase::Off;
        line_ = simwire::LineOf(o_.rate ? o_.rate : 57600, o_.framing.empty() ? "8N1" : o_.framing);
    } else {
        phase_ = o_.start == "loader" ? Phase::Loader : Phase::Tsw;
        line_ = simwire::LineOf(o_.rate ? o_.rate : 57600, o_.framing.empty() ? DefaultFraming() : o_.framing);
        sendLoaderStart_ = phase_ == Phase::Loader;
        loaderFactor_ = o_.loaderFactor ? o_.loaderFactor : 1;
        loaderBootLine_ = line_;
        if (phase_ == Phase::Tsw) softwareGood_ = true;
    }
}

std::string Phone::DefaultFraming() const { return IsEtarn(o_) ? "8N1" : "8E1"; }

bool Phone::WriteDump(std::string& error) const { return flash_.WriteDump(o_.flashDump, error); }

void Phone::EnterPhase(Phase p, const simwire::Line& line) {
    if (p != phase_) log_.Write("phase", {Str("from", PhaseName(phase_)), Str("to", PhaseName(p))});
    if (p == Phase::Off && phase_ != Phase::Off) {
        offSince_ = Clock::now();
        offSeq_ = w_ ? w_->LastReadSeq() : 0;
        maskIndex_ = 0;
        offRequested_ = false;
    }
    phase_ = p;
    line_ = line;
    if (w_) w_->SetLine(line);
}

void Phone::Serve(int fd) {
    Wire wire(fd, log_, o_.pace, o_.cable == "tracecable", line_);
    w_ = &wire;
    log_.Write("connect", {Str("phase", PhaseName(phase_))});
    if (!wire.Handshake()) {
        log_.Write("line_error", {Str("what", "no HELLO from the PC")});
        w_ = nullptr;
        return;
    }
    wire.Announce();
    if (phase_ == Phase::Off) {
        // Counted on this cable: an ignition pulse during the greeting counts.
        offSince_ = Clock::now();
        offSeq_ = 0;
    }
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
    if (w_->DtrRises() == 0 || w_->DtrRoseSeq() <= offSeq_) return false;
    return w_->Dtr() || now - w_->DtrFell() < milliseconds(3000);
}

void Phone::RunOff() {
    Wire::Char c;
    const Wire::Got g = w_->Read(c, 100);
    if (g != Wire::Got::Char || !Awake()) return;
    const bool etarn = IsEtarn(o_);
    // The newer ROM also takes the older generation's wake-up (and its switch-on program).
    if (c.sent != 0x00 && !(etarn && c.sent == 0x55)) return;
    // A ROM with a fixed rate hears only what comes at that rate.
    if (o_.bootRate && c.reception == simwire::Reception::Garbled) return;
    // The ROM times the start bit of the wake-up byte and takes the PC's rate and framing.
    simwire::Line l = w_->Pc();
    if (o_.bootRate) l.baud = o_.bootRate;
    if (!(l == w_->Own())) EnterPhase(Phase::Off, l);
    line_ = l;
    if (etarn && c.sent == 0x00) {
        w_->Send(kPrompt);
        log_.Write("boot_sync", {Str("rom", "etarn"), Hex("answer", kPrompt), Int("baud", l.baud), Str("wake", "tarn")});
        RunTarnSwitchOn();
    } else if (etarn) {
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
// PC's surplus wake-up bytes and are passed over.
Phone::BootRead Phone::ReadBootBlock(std::vector<uint8_t>& data, uint8_t skip, int firstTimeoutMs) {
    Wire::Char c;
    data.clear();
    for (;;) {
        if (w_->ReadUsable(c, firstTimeoutMs) != Wire::Got::Char) {
            log_.Write("boot_timeout", {});
            return BootRead::Timeout;
        }
        if (c.byte != skip) break;
    }
    const uint8_t length = c.byte;
    for (unsigned i = 0; i <= length; ++i) {
        if (w_->ReadUsable(c, 1000) != Wire::Got::Char) {
            log_.Write("boot_timeout", {Int("length", length), Int("received", i)});
            return BootRead::Timeout;
        }
        data.push_back(c.byte);
    }
    const uint8_t check = data.back();
    data.pop_back();
    if (Xor(data.data(), data.size()) != check) {
        log_.Write("block_bad", {Int("length", length), Hex("check", check)});
        return BootRead::BadCheck;
    }
    return BootRead::Ok;
}

void Phone::RunTarnBlocks() {
    const bool hitarn = o_.chip == "hitarn";
    const std::string generation = hitarn ? "BOT HITARN " : "BOT TARN ";
    const std::string asic = o_.asic == "orlen" ? "ORLEN" : "VESSA";
    std::vector<uint8_t> data;
    for (uint32_t n = 1;; ++n) {
        const BootRead got = ReadBootBlock(data, 0x00, 5000);
        if (got == BootRead::BadCheck) w_->Send(0x00); // no prompt: the PC starts again
        if (got != BootRead::Ok) return;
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
            w_->Send({0x64, 0x00, 0xB6});
            SwitchedOn();
            return;
        }
        bool last = false;
        uint32_t factor = 1; // of the loader that the last block starts
        if (tag.empty()) {
            last = n >= o_.bootBlocks;
        } else {
            if (!StartsWith(tag, generation.c_str())) return reject("other chip generation");
            const std::string rest = tag.substr(generation.size());
            if (rest.empty() || rest[0] != static_cast<char>('0' + n)) return reject("out of order");
            if (n == 1 && rest != "1 " + asic) return reject("other ASIC");
            if (n == 4) {
                last = true;
                factor = FactorOfBlock4(tag);
            }
        }
        if (!last && n == o_.promptBlockAfter) {
            // The loader begins a control block where the ROM would prompt.
            log_.Write("fault", {Str("kind", "prompt-block"), Int("block", n), Bytes("data", o_.promptBlock)});
            StartLoader(line_, o_.loaderFactor ? o_.loaderFactor : 1);
            if (o_.promptBlock.size() > 1 || o_.promptBlock[0] != kMiLoaderStart) {
                sendLoaderStart_ = false;
                SendBlock(o_.promptBlock[0], std::vector<uint8_t>(o_.promptBlock.begin() + 1, o_.promptBlock.end()));
            }
            return;
        }
        if (!last) {
            w_->Send(kPrompt);
            continue;
        }
        StartLoader(line_, o_.loaderFactor ? o_.loaderFactor : factor);
        return;
    }
}

// A newer ROM woken with 0x00 takes the older generation's switch-on program, and only that.
void Phone::RunTarnSwitchOn() {
    std::vector<uint8_t> data;
    const BootRead got = ReadBootBlock(data, 0x00, 5000);
    if (got == BootRead::BadCheck) w_->Send(0x00);
    if (got != BootRead::Ok) return;
    const std::string tag = TagOf(data.data(), data.size());
    log_.Write("block", {Str("rom", "etarn"), Int("index", 1), Int("length", static_cast<long long>(data.size())),
                         Str("tag", tag)});
    if (tag != "SWON TARN") {
        log_.Write("block_refused", {Str("tag", tag), Str("why", "not a switch-on program")});
        w_->Send(0x00);
        return;
    }
    w_->Send({0x64, 0x00, 0xB6});
    SwitchedOn();
}

void Phone::StartLoader(const simwire::Line& line, uint32_t factor) {
    sendLoaderStart_ = true;
    loaderFactor_ = factor;
    loaderBootLine_ = line;
    tswTag_.clear();
    tswTagSeen_ = false;
    loaderRecords_ = 0;
    EnterPhase(Phase::Loader, line);
}

void Phone::RunEtarnBlocks() {
    std::vector<uint8_t> data;
    Wire::Char c;
    const bool plus = o_.chip == "etarnplus";
    uint32_t n = 1;
    uint8_t skip = 0x55;
    for (;;) {
        if (ReadBootBlock(data, skip, 5000) != BootRead::Ok) return; // the PC times out
        skip = 0x00; // only the PC's surplus sync bytes come before block 1
        const std::string tag = TagOf(data.data(), data.size());
        log_.Write("block", {Str("rom", "etarn"), Int("index", n), Int("length", static_cast<long long>(data.size())),
                             Str("tag", tag)});
        auto refuse = [&](const char* why) {
            // Code for another chip crashes the boot: the phone falls silent.
            log_.Write("block_refused", {Str("tag", tag), Str("why", why)});
        };
        if (n == 1 && tag == "SWON ETARN") {
            w_->Send(kPrompt); // at once: the PC polls only briefly for it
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
            simwire::Line l = line_;
            l.dataBits = 8;
            l.parity = 'N';
            l.stopBits = 1;
            StartLoader(l, 1);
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
    if (o_.atMode != "no") EnterPhase(Phase::AtMode, simwire::LineOf(19200, "8N1"));
    else EnterPhase(Phase::Normal, simwire::LineOf(57600, "8N1"));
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
        // A late ACK of the phone's own block; otherwise 0x06 is the first address byte of a record.
        if (c.byte == kAck && ackMayCome_) {
            ackMayCome_ = false;
            continue;
        }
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

std::vector<uint8_t> Phone::BlockFrame(uint8_t mi, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame{0xFF, 0xFF, 0xFF, static_cast<uint8_t>(data.size() + 1), mi};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(Xor(frame.data(), frame.size()));
    for (size_t i = 0; i < o_.badChecks.size(); ++i) {
        if (o_.badChecks[i].data[0] != mi || (o_.badChecks[i].count && !badCheckLeft_[i])) continue;
        if (badCheckLeft_[i]) --badCheckLeft_[i];
        frame.back() ^= 0x5A;
        log_.Write("fault", {Str("kind", "bad-check"), Hex("mi", mi)});
        break;
    }
    return frame;
}

// The phone sends a block of its own at most this often while the PC NAKs it.
constexpr uint32_t kBlockSends = 10;

bool Phone::SendBlock(uint8_t mi, const std::vector<uint8_t>& data) {
    log_.Write("mi_out", {Hex("mi", mi), Bytes("data", data)});
    for (uint32_t sends = 0; sends < kBlockSends; ++sends) {
        w_->Send(BlockFrame(mi, data));
        Wire::Char c;
        const Wire::Got g = w_->ReadUsable(c, static_cast<int>(o_.ackTimeoutMs));
        if (g != Wire::Got::Char) {
            // The PC takes some blocks without acknowledging them (a text while it expects none).
            log_.Write("ack_missing", {Hex("mi", mi)});
            ackMayCome_ = true;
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

// The loader's first block is not acknowledged at once: the PC answers it with the ACK that
// opens the update software (at the loader's rate), or NAKs it at the boot rate when it could
// not take it.
void Phone::SendLoaderStart() {
    if (loaderStartSends_ == 0) log_.Write("mi_out", {Hex("mi", kMiLoaderStart), Bytes("data", nullptr, 0)});
    else EnterPhase(Phase::Loader, loaderBootLine_);
    ++loaderStartSends_;
    w_->Send(BlockFrame(kMiLoaderStart, {}));
    loaderStartPending_ = true;
    ackMayCome_ = true;
    if (loaderFactor_ > 1) {
        simwire::Line l = loaderBootLine_;
        l.baud = loaderBootLine_.baud * loaderFactor_;
        EnterPhase(Phase::Loader, l);
        if (loaderStartSends_ == 1) log_.Write("loader_rate", {Int("factor", loaderFactor_), Int("baud", l.baud)});
    }
}

// False while nothing else is to be done with what came.
bool Phone::AwaitLoaderStartAnswer() {
    Wire::Char c;
    if (w_->Read(c, 200) != Wire::Got::Char) return false;
    if (c.reception == simwire::Reception::Intact && c.byte == kAck) {
        loaderStartPending_ = false;
        ackMayCome_ = false;
        return false;
    }
    // A NAK, or a character that came at the boot rate while the loader listens at its own.
    if (c.byte == kNak || c.reception == simwire::Reception::Garbled) {
        log_.Write("nak_in", {Hex("mi", kMiLoaderStart), Str("reception", c.reception == simwire::Reception::Garbled ? "garbled" : "")});
        if (loaderStartSends_ < kBlockSends) SendLoaderStart();
        else loaderStartPending_ = false;
        return false;
    }
    // A frame without the ACK before it: the PC took the block all the same.
    w_->Unread(c);
    loaderStartPending_ = false;
    ackMayCome_ = false;
    return true;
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
        loaderStartSends_ = 0;
        SendLoaderStart();
    }
    if (loaderStartPending_ && !AwaitLoaderStartAnswer()) return;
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
    textInstead_ = nullptr;
    answered_ = false;
    for (size_t i = 0; i < o_.textsInstead.size(); ++i) {
        if (!textInsteadUsed_[i] && Hits(o_.textsInstead[i].at, p)) {
            textInsteadUsed_[i] = true;
            textInstead_ = &o_.textsInstead[i];
            log_.Write("fault", {Str("kind", "text-instead"), Int("frame", p.frame), Str("text", textInstead_->text)});
            break;
        }
    }
    // A data record of the update software is acknowledged once it is programmed.
    if (f.control) w_->Send(kAck);
    else if (phase_ == Phase::Loader) AcknowledgeRecord();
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

// A text fault replaces the frame's first answer and drops the rest.
bool Phone::Answer(uint8_t mi, const std::vector<uint8_t>& data) {
    if (!textInstead_) return SendBlock(mi, data);
    if (answered_) return false;
    answered_ = true;
    SendBlock(kMiText, std::vector<uint8_t>(textInstead_->text.begin(), textInstead_->text.end()));
    return false;
}

void Phone::AcknowledgeRecord() {
    if (textInstead_) SendBlock(kMiText, std::vector<uint8_t>(textInstead_->text.begin(), textInstead_->text.end()));
    else w_->Send(kAck);
}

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
    if (mi == kMiAbort) {
        log_.Write("abort", {Str("phase", "loader")});
        EnterPhase(Phase::Off, line_);
        return;
    }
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
    AcknowledgeRecord();
    ++recordsProgrammed_;
    if (IsStamp(f.payload)) {
        stampDate_.assign(f.payload.begin(), f.payload.begin() + 8);
        stampTime_.assign(f.payload.begin() + 8, f.payload.end());
    }
    log_.Write("record", {Hex("address", f.address, 6), Int("length", static_cast<long long>(f.payload.size()))});
}

void Phone::HandleTswControl(const Frame& f) {
    const uint8_t mi = f.payload[0];
    const std::vector<uint8_t> d(f.payload.begin() + 1, f.payload.end());
    auto need = [&](size_t n) {
        if (d.size() >= n) return true;
        log_.Write("mi_short", {Hex("mi", mi), Int("length", static_cast<long long>(d.size()))});
        SendError({0xFF});
        return false;
    };
    const FlashChipId chip0 = o_.flashChips.empty() ? FlashChipId{} : o_.flashChips[0];
    switch (mi) {
    case kMiGiveFlashCode: {
        if (!need(1)) return;
        uint8_t form = o_.flashForm;
        std::vector<uint8_t> a{form, static_cast<uint8_t>(chip0.manufacturer), static_cast<uint8_t>(chip0.device),
                               static_cast<uint8_t>(o_.flashId2), static_cast<uint8_t>(o_.flashId2 >> 8)};
        if (form == 3 && simulateFlash_) {
            // An unknown chip that the PC told the phone to treat as a known one.
            a = {4, static_cast<uint8_t>(simulateY_ >> 8), static_cast<uint8_t>(simulateY_),
                 static_cast<uint8_t>(simulateX_), static_cast<uint8_t>(simulateX_ >> 8)};
        }
        Answer(kMiFlashCode, a);
        return;
    }
    case kMiSimulateFlash:
        if (!need(4)) return;
        simulateFlash_ = true;
        simulateX_ = d[0] | (d[1] << 8);
        simulateY_ = d[2] | (d[3] << 8);
        return;
    case kMiGiveFlashIds: {
        if (!need(1)) return;
        if (d[0] == 0x00) {
            Answer(kMiFlashIds, {0x00, static_cast<uint8_t>(o_.flashChips.size())});
        } else if (d[0] == 0x10 && d.size() >= 2 && d[1] < o_.flashChips.size()) {
            const FlashChipId& c = o_.flashChips[d[1]];
            std::vector<uint8_t> a{0x10, d[1], 0x00};
            PutLe16(a, c.manufacturer);
            PutLe16(a, c.device);
            Answer(kMiFlashIds, a);
        } else {
            SendError({0xFF});
        }
        return;
    }
    case kMiGiveFlashSize: {
        std::vector<uint8_t> a;
        PutLe16(a, o_.flashUnits);
        Answer(kMiFlashSize, a);
        return;
    }
    case kMiTestArea: {
        if (!need(8)) return;
        uint32_t first = 0, last = 0;
        if (flash_.AreaBlocks(GetBe32(&d[0]), GetBe32(&d[4]), first, last)) {
            Answer(kMiTestAreaResult, {0x00, static_cast<uint8_t>(first), static_cast<uint8_t>(last)});
        } else {
            Answer(kMiTestAreaResult, {0xFF, 0x00, 0x00});
        }
        return;
    }
    case kMiEraseFlashArea: {
        if (!need(2)) return;
        softwareGood_ = false;
        if (!flash_.EraseBlocks(d[0], d[1])) {
            // Erase error: detail 1 = 0x10 (no such block), detail 2 = the block.
            const uint8_t bad = d[0] >= flash_.BlockCount() ? d[0] : d[1];
            SendError({0x60, 0x10, bad});
            return;
        }
        blocksErased_ += d[1] - d[0] + 1u;
        log_.Write("erase", {Int("first", d[0]), Int("last", d[1])});
        Answer(kMiEraseFlashAreaDone, {0x10});
        return;
    }
    case kMiEraseFlash:
        if (!need(1)) return;
        softwareGood_ = false;
        flash_.EraseAll();
        blocksErased_ += flash_.BlockCount();
        log_.Write("erase", {Str("what", "code part"), Int("blocks", flash_.BlockCount())});
        Answer(kMiEraseFlashDone, {o_.eraseInfo});
        return;
    case kMiCompressionOn:
        if (!need(10)) return;
        compressionOn_ = o_.compression;
        Answer(kMiCompressionAccepted, {static_cast<uint8_t>(o_.compression ? 1 : 0)});
        return;
    case kMiCompressionOff:
        compressionOn_ = false;
        return;
    case kMiLineRate: {
        if (!need(4)) return;
        const uint32_t baud = GetLe32(&d[0]);
        if (baud == 0) return;
        simwire::Line l = line_;
        l.baud = baud;
        EnterPhase(Phase::Tsw, l);
        return;
    }
    case kMiMapInfoSize:
        mapInfo_.clear();
        return;
    case kMiMapInfoData:
        mapInfo_.insert(mapInfo_.end(), d.begin(), d.end());
        return;
    case kMiMapInfoEnd:
        log_.Write("map_info", {Int("length", static_cast<long long>(mapInfo_.size())),
                                Hex("end", d.empty() ? 0 : d[0])});
        return;
    case kMiAlignmentType:
    case kMiSetTimingA:
    case kMiSetTimingB:
        return;
    case kMiGiveSwInfo: {
        std::vector<uint8_t> a;
        if (o_.swInfo == "blank") {
            a.assign(33, 0xFF);
        } else {
            a = Text(swDate_, 8);
            const std::vector<uint8_t> second = o_.swInfo == "time" ? Text(swTime_, 16) : Text(model_, 16);
            a.insert(a.end(), second.begin(), second.end());
            a.resize(32, 0x00);
            a.push_back(o_.swVersion);
        }
        Answer(kMiSwInfo, a);
        return;
    }
    case kMiReadArea: {
        if (!need(8)) return;
        const uint32_t start = GetLe32(&d[0]);
        std::vector<uint8_t> a(d.begin(), d.begin() + 4);
        for (uint32_t i = 0; i < 4; ++i) {
            uint8_t b = 0xFF;
            flash_.Read(start + i, b);
            a.push_back(b);
        }
        if (Answer(kMiAreaData, a)) Answer(kMiAreaEnd, {});
        return;
    }
    case kMiSplitValues:
        if (!need(16)) return;
        log_.Write("split_values", {Bytes("data", d)});
        Answer(kMiSplitValuesDone, {0x00});
        return;
    case kMiEot:
        FinishUpdate();
        return;
    case kMiAbort:
        ++interruptions_;
        log_.Write("abort", {Int("records", recordsProgrammed_)});
        { std::string e; WriteDump(e); }
        EnterPhase(Phase::Off, line_);
        return;
    default:
        SendError({0xFF});
        return;
    }
}

// The final MI_EOT: the update software checks and marks the new software as good, and answers
// with its statistics.
void Phone::FinishUpdate() {
    ++updateCount_;
    const std::string thisDate = stampDate_.empty() ? "00.00.00" : stampDate_;
    const std::string thisTime = stampTime_.empty() ? "00:00:00" : stampTime_;
    std::vector<uint8_t> s = Text(prevDate_, 8);
    auto add = [&](const std::vector<uint8_t>& v) { s.insert(s.end(), v.begin(), v.end()); };
    add(Text(prevTime_, 8));
    add(Text(thisDate, 8));
    add(Text(thisTime, 8));
    s.resize(40, 0x00);
    const FlashChipId chip0 = o_.flashChips.empty() ? FlashChipId{} : o_.flashChips[0];
    PutLe16(s, (chip0.manufacturer & 0xFF) << 8 | (chip0.device & 0xFF));
    PutLe16(s, updateCount_);
    PutLe16(s, blocksErased_ ? blocksErased_ : o_.erasePulses);
    PutLe16(s, 0);
    PutLe16(s, interruptions_);

    // The new software's identity is read from its own flash where it carries it.
    auto fromFlash = [&](uint32_t address, size_t count, std::string& out) {
        std::string t;
        for (size_t i = 0; i < count; ++i) {
            uint8_t b = 0;
            if (!flash_.ProgrammedNow(address + static_cast<uint32_t>(i)) || !flash_.Read(address + static_cast<uint32_t>(i), b)) return false;
            if (b == 0) break;
            t += static_cast<char>(b);
        }
        out = t;
        return !t.empty();
    };
    if (!fromFlash(DateAddress(), 8, swDate_) && !o_.newSwDate.empty()) swDate_ = o_.newSwDate;
    fromFlash(DateAddress() + 8, 8, swTime_);
    fromFlash(ModelAddress(), 16, model_);
    prevDate_ = thisDate;
    prevTime_ = thisTime;
    blocksErased_ = 0;
    softwareGood_ = true;
    log_.Write("update_done", {Int("records", recordsProgrammed_), Str("sw_date", swDate_), Str("model", model_),
                               Str("stamp", thisDate + thisTime)});
    Answer(0x00, s);
    std::string e;
    WriteDump(e);
    EnterPhase(Phase::Off, line_);
}

// ---------------------------------------------------------------------------------------------
// Normal mode: the service link (frame type, N, type XOR N, N data bytes) at 57600 baud 8N1.

// Where the PC reads the identity of a phone of this chip type.
uint32_t Phone::DateAddress() const { return o_.chipType == 3 ? 0x87FF00 : 0x07FF00; }
uint32_t Phone::ModelAddress() const { return o_.chipType == 3 ? 0x87FF70 : 0x07FF70; }

bool Phone::Withheld(const char* command) const {
    return std::find(o_.noAnswer.begin(), o_.noAnswer.end(), command) != o_.noAnswer.end();
}

void Phone::SendLinkFrame(uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame{type, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(type ^ data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    log_.Write("link_out", {Int("type", type), Bytes("data", data)});
    w_->Send(frame);
}

std::vector<uint8_t> Phone::ReadMemory(uint32_t address, uint16_t count) const {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> date = [&] {
        std::vector<uint8_t> v = Text(swDate_, 8);
        const std::vector<uint8_t> t = Text(swTime_, 8);
        v.insert(v.end(), t.begin(), t.end());
        return v;
    }();
    const std::vector<uint8_t> model = Text(model_, 16);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = address + i;
        uint8_t b = 0xFF;
        if (a >= DateAddress() && a < DateAddress() + 16) b = date[a - DateAddress()];
        else if (a >= ModelAddress() && a < ModelAddress() + 16) b = model[a - ModelAddress()];
        else if (a == 0xFFC0) b = o_.repeatOff ? 0x80 : 0x00;
        else if (a == 0xFFC1) b = 0x00;
        else flash_.Read(a, b);
        out.push_back(b);
    }
    return out;
}

void Phone::HandleLinkFrame(uint8_t type, const std::vector<uint8_t>& d) {
    log_.Write("link_in", {Int("type", type), Bytes("data", d)});
    exitTextLeft_ = 0; // the PC is talking to the phone: it has had its chance to see the text
    if (o_.serviceLinkSilent) return;
    if (type == 2 && d[0] == 0x14) {
        if (!Withheld("ping")) SendLinkFrame(2, {0x14, 0xAA});
        return;
    }
    if (type == 2 && d[0] == 0x02 && d.size() >= 7) {
        const uint32_t address = GetLe32(&d[1]);
        const uint16_t count = static_cast<uint16_t>(d[5] | (d[6] << 8));
        if (count > 31 || Withheld("memory")) return;
        std::vector<uint8_t> a{0x02};
        const std::vector<uint8_t> m = ReadMemory(address, count);
        a.insert(a.end(), m.begin(), m.end());
        SendLinkFrame(2, a);
        return;
    }
    if (type != 14) return;
    switch (d[0]) {
    case 1: {
        if (Withheld("ignition")) return;
        const uint8_t state = o_.ignition == "high" ? 1 : o_.ignition == "low" ? 0 : (w_->Dtr() ? 1 : 0);
        SendLinkFrame(14, {1, state});
        return;
    }
    case 2:
        if (!Withheld("voltage")) SendLinkFrame(14, {2, static_cast<uint8_t>(o_.voltageMv), static_cast<uint8_t>(o_.voltageMv >> 8)});
        return;
    case 3:
        if (!Withheld("version")) SendLinkFrame(14, {3, o_.swVersion});
        return;
    case 4:
        // A phone with the repeat-off flag set ignores the first switch-off command.
        if (o_.repeatOff && !offRequested_) {
            offRequested_ = true;
            log_.Write("switch_off", {Str("result", "ignored once (repeat-off)")});
            return;
        }
        log_.Write("switch_off", {Str("result", "off")});
        EnterPhase(Phase::Off, line_);
        return;
    case 5:
        if (!Withheld("repeat-off")) SendLinkFrame(14, {5, static_cast<uint8_t>(o_.repeatOff ? 1 : 0)});
        return;
    case 7: {
        if (Withheld("model")) return;
        std::vector<uint8_t> a{7};
        const std::vector<uint8_t> m = Text(model_, 16);
        a.insert(a.end(), m.begin(), m.end());
        SendLinkFrame(14, a);
        return;
    }
    case 8: {
        if (Withheld("date")) return;
        std::vector<uint8_t> a{8};
        const std::vector<uint8_t> m = ReadMemory(DateAddress(), 16);
        a.insert(a.end(), m.begin(), m.end());
        SendLinkFrame(14, a);
        return;
    }
    default:
        return;
    }
}

void Phone::RunNormal() {
    int wait = 100;
    if (exitTextLeft_) {
        const auto now = Clock::now();
        if (now >= exitTextAt_) {
            SendLinkFrame(9, std::vector<uint8_t>(o_.exitText.begin(), o_.exitText.end()));
            --exitTextLeft_;
            exitTextAt_ = now + milliseconds(o_.exitTextIntervalMs);
        }
        wait = static_cast<int>(std::clamp<long long>(
            std::chrono::duration_cast<milliseconds>(exitTextAt_ - Clock::now()).count(), 1, 100));
    }
    // Frame header: slide over bytes until type XOR N fits.
    Wire::Char c;
    if (w_->ReadIntact(c, wait) != Wire::Got::Char) return;
    std::vector<uint8_t> head{c.byte};
    while (head.size() < 3) {
        if (w_->ReadIntact(c, 500) != Wire::Got::Char) return;
        head.push_back(c.byte);
        if (head.size() == 3 && (head[0] ^ head[1]) != head[2]) {
            log_.Write("link_resync", {Hex("byte", head[0])});
            head.erase(head.begin());
        }
    }
    if (head[1] == 0) return;
    std::vector<uint8_t> data;
    while (data.size() < head[1]) {
        if (w_->ReadIntact(c, 500) != Wire::Got::Char) {
            log_.Write("link_cut", {Int("type", head[0]), Int("received", static_cast<long long>(data.size()))});
            return;
        }
        data.push_back(c.byte);
    }
    HandleLinkFrame(head[0], data);
}

// AT mode at 19200 baud: characters are echoed; the phone's own switch command answers "OK\r"
// and puts the port into service-link mode.
void Phone::RunAtMode() {
    std::string& command = atCommand_;
    Wire::Char c;
    if (w_->ReadIntact(c, 100) != Wire::Got::Char) return;
    w_->Send(c.byte);
    if (c.byte != '\r') {
        if (command.size() < 64) command += static_cast<char>(std::tolower(c.byte));
        return;
    }
    const std::string line = command;
    command.clear();
    const std::string known = o_.atMode == "svc" ? "at^svcb=1" : "at^sqwe=1";
    log_.Write("at_command", {Str("command", line), Int("accepted", line == known)});
    if (line == known) {
        w_->Send({'O', 'K', '\r'});
        EnterPhase(Phase::Normal, simwire::LineOf(57600, "8N1"));
    } else if (StartsWith(line, "at")) {
        w_->Send({'E', 'R', 'R', 'O', 'R', '\r'});
    }
}

} // namespace phonesim
