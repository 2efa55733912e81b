// The simulated phone: one state and the parts that work on it by its phase — the boot ROMs,
// the boot-strap loader and the update software behind the block link, the normal-mode software
// with the service link. One Phone lives as long as the simulator; each cable connection is
// served in turn, and the phone keeps its state between them as a real phone stays what it is
// when the cable is replugged.
#pragma once

#include "phonesim/blocklink.h"
#include "phonesim/bootrom.h"
#include "phonesim/context.h"
#include "phonesim/loader.h"
#include "phonesim/servicelink.h"
#include "phonesim/updatesw.h"

#include <atomic>
#include <string>

namespace phonesim {

class Phone {
public:
    Phone(const Options& options, EventLog& log, const Clock& clock = RealClock());

    // Serves one connection until the PC hangs up (or Stop is called); false with the reason
    // when the PC did not greet. replay: a PC that sent everything at once and hung up (a
    // recorded session played in): what came before the hang-up is still taken, without waits.
    bool Serve(int fd, std::string& error, bool replay = false);
    void Stop() { stop_ = true; }

    Phase CurrentPhase() const { return c_.s.phase; }
    const Flash& FlashMemory() const { return c_.s.flash; }
    bool WriteDump(std::string& error) const { return c_.WriteDump(error); }
    // The first dump of this phone that could not be written; "" when all were.
    const std::string& DumpFailure() const { return c_.dumpFailure; }

private:
    Options o_;
    Context c_;
    BlockLink link_{c_};
    BootRom rom_{c_, link_};
    Loader loader_{c_, link_};
    UpdateSoftware tsw_{c_, link_};
    ServiceLink service_{c_};
    std::atomic<bool> stop_{false};
};

} // namespace phonesim
