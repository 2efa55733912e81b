#include "phonesim/servicelink.h"

#include <algorithm>
#include <cctype>

namespace phonesim {

namespace {

using std::chrono::milliseconds;

enum LinkType : uint8_t { kLinkMemory = 2, kLinkText = 9, kLinkService = 14 };
enum LinkRequest : uint8_t { kLinkReadMemory = 0x02, kLinkPing = 0x14 };
enum Svc : uint8_t {
    kSvcIgnition = 1, kSvcVoltage = 2, kSvcVersion = 3, kSvcSwitchOff = 4, kSvcRepeatOff = 5, kSvcModel = 7,
    kSvcDate = 8,
};

} // namespace

void ServiceLink::Send(uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame(3 + data.size());
    frame[0] = type;
    frame[1] = static_cast<uint8_t>(data.size());
    frame[2] = static_cast<uint8_t>(type ^ data.size());
    std::copy(data.begin(), data.end(), frame.begin() + 3);
    c_.log.Write("link_out", {Int("type", type), Bytes("data", data)});
    c_.w->Send(frame);
}

void ServiceLink::Answer(Command which, uint8_t type, const std::vector<uint8_t>& data) {
    FaultAt at;
    at.link = true;
    at.command = static_cast<uint32_t>(which);
    at.miOccurrence = ++c_.s.linkRequests[at.command];
    if (c_.o.Withholds(which)) return;
    uint32_t lateMs = 0;
    while (const Fault* f = c_.faults.Take(FaultKind::Late, at)) lateMs += f->ms;
    const Fault* stray = c_.faults.Take(FaultKind::Stray, at);
    if (lateMs) {
        // Late from the moment the request was in.
        const Clock::TimePoint until = c_.clock.Now() + milliseconds(lateMs);
        c_.log.Write("fault", {Str("kind", "late"), Str("command", CommandName(which)), Int("ms", lateMs)});
        c_.w->SleepUntil(until);
    }
    if (stray) {
        c_.log.Write("fault", {Str("kind", "stray"), Str("command", CommandName(which)), Hex("byte", stray->data[0])});
        c_.w->Send(stray->data[0]);
    }
    Send(type, data);
}

// What an update programmed comes from the flash, wherever it lies; elsewhere the identity at
// the locations the PC reads for this chip type, the repeat-off flag at 0xFFC0, else the flash.
std::vector<uint8_t> ServiceLink::ReadMemory(uint32_t address, uint16_t count) const {
    const PhoneState& s = c_.s;
    std::vector<uint8_t> date = Text(s.swDate, 8);
    const std::vector<uint8_t> time = Text(s.swTime, 8);
    date.insert(date.end(), time.begin(), time.end());
    const std::vector<uint8_t> model = Text(s.model, 16);
    const uint32_t dateAt = c_.o.DateAddress(), modelAt = c_.o.ModelAddress();
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = address + i;
        uint8_t b = 0xFF;
        if (s.flash.ProgrammedNow(a)) s.flash.Read(a, b);
        else if (a >= dateAt && a < dateAt + 16) b = date[a - dateAt];
        else if (a >= modelAt && a < modelAt + 16) b = model[a - modelAt];
        else if (a == 0xFFC0) b = c_.o.repeatOff ? 0x80 : 0x00;
        else if (a == 0xFFC1) b = 0x00;
        else s.flash.Read(a, b);
        out.push_back(b);
    }
    return out;
}

void ServiceLink::Handle(uint8_t type, const std::vector<uint8_t>& d) {
    c_.log.Write("link_in", {Int("type", type), Bytes("data", d)});
    c_.s.exitTextLeft = 0; // the PC is talking to the phone: it has had its chance to see the text
    if (c_.o.serviceLinkSilent) return;
    if (type == kLinkMemory && d[0] == kLinkPing) {
        Answer(Command::Ping, kLinkMemory, {kLinkPing, 0xAA});
        return;
    }
    if (type == kLinkMemory && d[0] == kLinkReadMemory && d.size() >= 7) {
        const uint32_t address = d[1] | (d[2] << 8) | (d[3] << 16) | (static_cast<uint32_t>(d[4]) << 24);
        const uint16_t count = static_cast<uint16_t>(d[5] | (d[6] << 8));
        if (count > 31) return;
        std::vector<uint8_t> a{kLinkReadMemory};
        const std::vector<uint8_t> m = ReadMemory(address, count);
        a.insert(a.end(), m.begin(), m.end());
        Answer(Command::Memory, kLinkMemory, a);
        return;
    }
    if (type == kLinkService) HandleCommand(d[0]);
}

void ServiceLink::HandleCommand(uint8_t command) {
    const Options& o = c_.o;
    PhoneState& s = c_.s;
    auto answer = [&](Command which, std::vector<uint8_t> data) {
        data.insert(data.begin(), command);
        Answer(which, kLinkService, data);
    };
    switch (command) {
    case kSvcIgnition: {
        const bool on = o.ignition == Ignition::High || (o.ignition == Ignition::Dtr && c_.w->Dtr());
        answer(Command::Ignition, {static_cast<uint8_t>(on ? 1 : 0)});
        return;
    }
    case kSvcVoltage:
        answer(Command::Voltage, {static_cast<uint8_t>(o.voltageMv), static_cast<uint8_t>(o.voltageMv >> 8)});
        return;
    case kSvcVersion: answer(Command::Version, {o.swVersion}); return;
    case kSvcSwitchOff:
        // A phone with the repeat-off flag set ignores the first switch-off command.
        if (o.repeatOff && !s.offRequested) {
            s.offRequested = true;
            c_.log.Write("switch_off", {Str("result", "ignored once (repeat-off)")});
            return;
        }
        c_.log.Write("switch_off", {Str("result", "off")});
        c_.EnterPhase(Phase::Off, s.line);
        return;
    case kSvcRepeatOff: answer(Command::RepeatOff, {static_cast<uint8_t>(o.repeatOff ? 1 : 0)}); return;
    case kSvcModel: answer(Command::Model, Text(s.model, 16)); return;
    case kSvcDate: answer(Command::Date, ReadMemory(o.DateAddress(), 16)); return;
    default: return;
    }
}

void ServiceLink::StepNormal() {
    PhoneState& s = c_.s;
    Wire& w = *c_.w;
    int wait = 100;
    if (s.exitTextLeft) {
        const auto now = c_.clock.Now();
        if (now >= s.exitTextAt) {
            Send(kLinkText, std::vector<uint8_t>(c_.o.exitText.begin(), c_.o.exitText.end()));
            --s.exitTextLeft;
            s.exitTextAt = now + milliseconds(c_.o.exitTextIntervalMs);
        }
        wait = static_cast<int>(std::clamp<long long>(
            std::chrono::duration_cast<milliseconds>(s.exitTextAt - c_.clock.Now()).count(), 1, 100));
    }
    // Frame header: slide over bytes until type XOR N fits.
    Wire::Char c;
    if (w.ReadIntact(c, wait) != Wire::Got::Char) return;
    std::vector<uint8_t> head{c.byte};
    while (head.size() < 3) {
        if (w.ReadIntact(c, 500) != Wire::Got::Char) return;
        head.push_back(c.byte);
        if (head.size() == 3 && (head[0] ^ head[1]) != head[2]) {
            c_.log.Write("link_resync", {Hex("byte", head[0])});
            head.erase(head.begin());
        }
    }
    if (head[1] == 0) return;
    std::vector<uint8_t> data;
    while (data.size() < head[1]) {
        if (w.ReadIntact(c, 500) != Wire::Got::Char) {
            c_.log.Write("link_cut", {Int("type", head[0]), Int("received", static_cast<long long>(data.size()))});
            return;
        }
        data.push_back(c.byte);
    }
    Handle(head[0], data);
}

// AT mode at 19200 baud: characters are echoed; the phone's own switch command answers "OK\r"
// and puts the port into service-link mode.
void ServiceLink::StepAtMode() {
    Wire& w = *c_.w;
    std::string& command = c_.s.atCommand;
    Wire::Char c;
    if (w.ReadIntact(c, 100) != Wire::Got::Char) return;
    w.Send(c.byte);
    if (c.byte != '\r') {
        if (command.size() < 64) command += static_cast<char>(std::tolower(c.byte));
        return;
    }
    const std::string line = command;
    command.clear();
    const std::string known = c_.o.atMode == AtMode::Svc ? "at^svcb=1" : "at^sqwe=1";
    c_.log.Write("at_command", {Str("command", line), Int("accepted", line == known)});
    if (line == known) {
        w.Send({'O', 'K', '\r'});
        c_.EnterPhase(Phase::Normal, simwire::LineOf(57600, "8N1"));
    } else if (StartsWith(line, "at")) {
        w.Send({'E', 'R', 'R', 'O', 'R', '\r'});
    }
}

} // namespace phonesim
