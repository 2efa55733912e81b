#include "phonesim/bootrom.h"

#include <cstdio>
#include <cstring>

namespace phonesim {

namespace {

using std::chrono::milliseconds;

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

bool BootRom::Awake() const {
    const Wire& w = *c_.w;
    const auto now = c_.clock.Now();
    if (c_.o.manualOnMs && now - c_.s.offSince >= milliseconds(c_.o.manualOnMs)) return true;
    if (w.DtrRises() == 0 || w.DtrRoseSeq() <= c_.s.offSeq) return false;
    return w.Dtr() || now - w.DtrFell() < milliseconds(3000);
}

void BootRom::Step() {
    Wire& w = *c_.w;
    PhoneState& s = c_.s;
    Wire::Char c;
    if (w.Read(c, 100) != Wire::Got::Char || !Awake() || s.bootSilent) return;
    const bool etarn = IsEtarn(c_.o.chip);
    // The newer ROM also takes the older generation's wake-up (and its switch-on program).
    if (c.sent != 0x00 && !(etarn && c.sent == 0x55)) return;
    // A ROM with a fixed rate hears only what comes at that rate.
    if (c_.o.bootRate && c.reception == simwire::Reception::Garbled) return;
    // The ROM times the start bit of the wake-up byte and takes the PC's rate and framing.
    simwire::Line l = w.Pc();
    if (c_.o.bootRate) l.baud = c_.o.bootRate;
    if (!(l == w.Own())) c_.EnterPhase(Phase::Off, l);
    s.line = l;
    if (c.sent == 0x00) {
        // The Tarn wake-up, also heard by the newer ROM: anything but the prompt leaves the ROM
        // waiting for the next wake-up byte.
        const std::vector<uint8_t>& answers = c_.o.wakeAnswers;
        const uint8_t answer = answers[std::min(s.wakeIndex, answers.size() - 1)];
        ++s.wakeIndex;
        w.Send(answer);
        std::vector<Field> fields{Str("rom", etarn ? "etarn" : "tarn"), Hex("answer", answer), Int("baud", l.baud)};
        if (etarn) fields.push_back(Str("wake", "tarn"));
        c_.log.Write("boot_sync", fields);
        if (answer != kPrompt) return;
        if (etarn) RunTarnSwitchOn();
        else RunTarnBlocks();
    } else {
        const std::vector<uint8_t>& masks = c_.o.masks;
        const uint8_t mask = masks[std::min(s.maskIndex, masks.size() - 1)];
        ++s.maskIndex;
        w.Send(mask);
        c_.log.Write("boot_sync", {Str("rom", "etarn"), Hex("answer", mask), Int("baud", l.baud)});
        if ((mask & 0xF0) == 0xA0) RunEtarnBlocks();
    }
}

// Reads length, data and XOR of one block. Bytes equal to skip in front of the length are the
// PC's surplus wake-up bytes and are passed over.
BootRom::BootRead BootRom::ReadBootBlock(std::vector<uint8_t>& data, uint8_t skip, int firstTimeoutMs) {
    Wire& w = *c_.w;
    Wire::Char c;
    data.clear();
    for (;;) {
        if (w.ReadUsable(c, firstTimeoutMs) != Wire::Got::Char) {
            c_.log.Write("boot_timeout", {});
            return BootRead::Timeout;
        }
        if (c.byte != skip) break;
    }
    const uint8_t length = c.byte;
    for (unsigned i = 0; i <= length; ++i) {
        if (w.ReadUsable(c, 1000) != Wire::Got::Char) {
            c_.log.Write("boot_timeout", {Int("length", length), Int("received", i)});
            return BootRead::Short;
        }
        data.push_back(c.byte);
    }
    const uint8_t check = data.back();
    data.pop_back();
    if (Xor(data.data(), data.size()) != check) {
        c_.log.Write("block_bad", {Int("length", length), Hex("check", check)});
        return BootRead::BadCheck;
    }
    return BootRead::Ok;
}

bool BootRom::FallsSilent(uint32_t block) {
    if (block != c_.o.bootSilentAfter) return false;
    c_.log.Write("fault", {Str("kind", "boot-silent"), Int("block", block)});
    c_.s.bootSilent = true;
    return true;
}

void BootRom::RunTarnBlocks() {
    Wire& w = *c_.w;
    const Options& o = c_.o;
    const std::string generation = o.chip == Chip::HiTarn ? "BOT HITARN " : "BOT TARN ";
    const std::string asic = o.asic == Asic::Orlen ? "ORLEN" : "VESSA";
    std::vector<uint8_t> data;
    for (uint32_t n = 1;; ++n) {
        const BootRead got = ReadBootBlock(data, 0x00, 5000);
        // A block cut short is as bad as a damaged one: no prompt, the PC starts again.
        if (got == BootRead::BadCheck || got == BootRead::Short) w.Send(0x00);
        if (got != BootRead::Ok) return;
        const std::string tag = TagOf(data.data(), data.size());
        c_.log.Write("block", {Str("rom", "tarn"), Int("index", n), Int("length", static_cast<long long>(data.size())),
                               Str("tag", tag)});
        if (FallsSilent(n)) return;
        auto reject = [&](const char* why) {
            // A program for another chip does not run: the ROM answers with no prompt.
            c_.log.Write("block_refused", {Str("tag", tag), Str("why", why)});
            w.Send(0x00);
        };
        if (n == 1 && tag == "SWON TARN") {
            // The switch-on program reports its ignition hold time and 0xB6, then the phone runs.
            SwitchOn({0x64, 0x00, 0xB6});
            return;
        }
        bool last = false;
        uint32_t factor = 1; // of the loader that the last block starts
        if (tag.empty()) {
            last = n >= o.bootBlocks;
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
        if (!last && n == o.promptBlockAfter) {
            // The loader begins a control block where the ROM would prompt.
            c_.log.Write("fault", {Str("kind", "prompt-block"), Int("block", n), Bytes("data", o.promptBlock)});
            c_.StartLoader(c_.s.line, o.loaderFactor ? o.loaderFactor : 1);
            if (o.promptBlock.size() > 1 || o.promptBlock[0] != kMiLoaderStart) {
                c_.s.sendLoaderStart = false;
                link_.SendBlock(o.promptBlock[0], std::vector<uint8_t>(o.promptBlock.begin() + 1, o.promptBlock.end()));
            }
            return;
        }
        if (!last) {
            w.Send(kPrompt);
            continue;
        }
        c_.StartLoader(c_.s.line, o.loaderFactor ? o.loaderFactor : factor);
        return;
    }
}

// A newer ROM woken with 0x00 takes the older generation's switch-on program, and only that.
void BootRom::RunTarnSwitchOn() {
    Wire& w = *c_.w;
    std::vector<uint8_t> data;
    const BootRead got = ReadBootBlock(data, 0x00, 5000);
    if (got == BootRead::BadCheck || got == BootRead::Short) w.Send(0x00);
    if (got != BootRead::Ok) return;
    const std::string tag = TagOf(data.data(), data.size());
    c_.log.Write("block", {Str("rom", "etarn"), Int("index", 1), Int("length", static_cast<long long>(data.size())),
                           Str("tag", tag)});
    if (tag != "SWON TARN") {
        c_.log.Write("block_refused", {Str("tag", tag), Str("why", "not a switch-on program")});
        w.Send(0x00);
        return;
    }
    SwitchOn({0x64, 0x00, 0xB6});
}

// "Switch Baudrate": acknowledge, then confirm the new rate with the PC; then the prompt for
// block 5 at the rate agreed.
bool BootRom::RunEtarnBaudSwitch(uint32_t baud) {
    Wire& w = *c_.w;
    PhoneState& s = c_.s;
    Wire::Char c;
    w.Send(kPrompt);
    const simwire::Line slow = s.line;
    simwire::Line fast = s.line;
    fast.baud = baud;
    w.SetLine(fast);
    c_.log.Write("baud_switch", {Int("baud", baud), Int("fails", c_.o.etarnSwitchFails)});
    if (w.Read(c, 5000) != Wire::Got::Char) return false;
    const bool heard = c.reception == simwire::Reception::Intact && c.byte == 0x72 && !c_.o.etarnSwitchFails;
    w.Send(heard ? 0x72 : 0x00);
    w.SetLine(slow);
    if (w.ReadUsable(c, 5000) != Wire::Got::Char) return false;
    const bool confirmed = c.byte == 0x72;
    w.Send(c.byte);
    s.line = confirmed ? fast : slow;
    w.SetLine(s.line);
    c_.log.Write("baud_switch_result", {Int("baud", s.line.baud), Int("confirmed", confirmed)});
    if (w.ReadUsable(c, 5000) != Wire::Got::Char) return false;
    if (c.byte != 0x72) {
        c_.log.Write("boot_unexpected", {Hex("byte", c.byte)});
        return false;
    }
    w.Send(kPrompt);
    return true;
}

void BootRom::RunEtarnBlocks() {
    Wire& w = *c_.w;
    const Options& o = c_.o;
    std::vector<uint8_t> data;
    uint32_t n = 1;
    uint8_t skip = 0x55;
    for (;;) {
        if (ReadBootBlock(data, skip, 5000) != BootRead::Ok) return; // the PC times out
        skip = 0x00; // only the PC's surplus sync bytes come before block 1
        const std::string tag = TagOf(data.data(), data.size());
        c_.log.Write("block", {Str("rom", "etarn"), Int("index", n), Int("length", static_cast<long long>(data.size())),
                               Str("tag", tag)});
        if (FallsSilent(n)) return;
        auto refuse = [&](const char* why) {
            // Code for another chip crashes the boot: the phone falls silent.
            c_.log.Write("block_refused", {Str("tag", tag), Str("why", why)});
        };
        if (n == 1 && tag == "SWON ETARN") {
            SwitchOn({kPrompt}); // the program starts at once and prompts
            return;
        }
        const uint32_t switchBaud = EtarnBaudOfTag(tag);
        if (n == 5 && switchBaud) {
            if (!RunEtarnBaudSwitch(switchBaud)) return;
            continue;
        }
        if (!tag.empty()) {
            char want[24];
            std::snprintf(want, sizeof want, "BOT ETARN %u", n);
            if (!StartsWith(tag, want) || (tag.size() > std::strlen(want) && tag[std::strlen(want)] != ' ')) {
                return refuse("out of order or other chip");
            }
            if (n == 1 && tag != "BOT ETARN 1 EXTRAM" && !(o.chip == Chip::ETarnPlus && tag == "BOT ETARN 1 INTRAM")) {
                return refuse("block 1 for other RAM");
            }
        }
        if (n == 2 && o.memtestError) {
            const uint8_t e = o.memtestError;
            std::vector<uint8_t> frame{0xFF, 0xFF, 0xFF, 0x02, kMiErrorInfo, e};
            frame.push_back(Xor(frame.data(), frame.size()));
            c_.log.Write("fault", {Str("kind", "memtest-error"), Hex("code", e)});
            w.Send(frame);
            c_.EnterPhase(Phase::Off, c_.s.line);
            return;
        }
        if (n == 6) {
            simwire::Line l = c_.s.line;
            l.dataBits = 8;
            l.parity = 'N';
            l.stopBits = 1;
            c_.StartLoader(l, 1);
            return;
        }
        w.Send(kPrompt);
        ++n;
    }
}

// The software's times count from the switch-on, taken before the PC hears of it.
void BootRom::SwitchOn(const std::vector<uint8_t>& report) {
    const Clock::TimePoint on = c_.clock.Now();
    c_.w->Send(report);
    SwitchedOn(on);
}

// A switch-on starts the software only when the flash holds good software.
void BootRom::SwitchedOn(Clock::TimePoint on) {
    PhoneState& s = c_.s;
    if (!s.softwareGood) {
        c_.log.Write("switch_on", {Str("result", "no valid software, the phone stays in its boot ROM")});
        c_.EnterPhase(Phase::Off, s.line);
        return;
    }
    c_.log.Write("switch_on", {Str("result", "normal mode"), Str("sw_date", s.swDate)});
    if (!c_.o.exitText.empty()) {
        s.exitTextAt = on + milliseconds(c_.o.exitTextDelayMs);
        s.exitTextLeft = c_.o.exitTextRepeat;
    }
    if (c_.o.atMode != AtMode::No) c_.EnterPhase(Phase::AtMode, simwire::LineOf(19200, "8N1"));
    else c_.EnterPhase(Phase::Normal, simwire::LineOf(57600, "8N1"));
}

} // namespace phonesim
