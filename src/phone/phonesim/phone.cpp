#include "phonesim/phone.h"

namespace phonesim {

Phone::Phone(const Options& options, EventLog& log, const Clock& clock) : o_(options), c_(o_, log, clock) {}

bool Phone::Serve(int fd, std::string& error, bool replay) {
    Wire wire(fd, c_.log, c_.clock, stop_, o_.pace, o_.cable == Cable::TraceCable, c_.s.line);
    wire.SetNoise(&c_.noise);
    c_.w = &wire;
    const Clock::TimePoint connected = c_.clock.Now();
    c_.log.Write("connect", {Str("phase", PhaseName(c_.s.phase))});
    if (!wire.Handshake()) {
        error = "no HELLO from the PC";
        c_.log.Write("line_error", {Str("what", error)});
        c_.w = nullptr;
        return false;
    }
    wire.Announce();
    if (c_.s.phase == Phase::Off) {
        // Counted on this cable: an ignition pulse during the greeting counts.
        c_.s.offSince = connected;
        c_.s.offSeq = 0;
    }
    while (!wire.Closed() || (replay && wire.Waiting())) {
        switch (c_.s.phase) {
        case Phase::Normal: service_.StepNormal(); break;
        case Phase::AtMode: service_.StepAtMode(); break;
        case Phase::Off: rom_.Step(); break;
        case Phase::Loader: link_.Step(loader_); break;
        case Phase::Tsw: link_.Step(tsw_); break;
        }
    }
    c_.log.Write("disconnect", {Str("phase", PhaseName(c_.s.phase))});
    std::string dumpError;
    if (!WriteDump(dumpError)) c_.log.Write("dump_error", {Str("what", dumpError)});
    c_.w = nullptr;
    return true;
}

} // namespace phonesim
