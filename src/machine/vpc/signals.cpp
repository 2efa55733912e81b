// The run-time library's signal(): Ctrl-C as DOS delivers it, at the next DOS call or clock
// read on the main line; and the host's other ending signals, which restore the devices and die.
#include "vpc/internal.h"
#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <array>
#include <atomic>
#include <csignal>
#include <unistd.h>

namespace vpc {
namespace {

struct Signals {
    std::array<std::atomic<SignalHandler>, NSIG> handlers{}; // all SIG_DFL
    std::atomic<bool> breakPending{false};
    std::atomic<bool> breakDeferred{false}; // met a poll inside cli: handed over at sti
    std::atomic<bool> inBreakHandler{false};
    bool hostHandlersInstalled = false;
};
Signals& Sig() {
    static auto* s = new Signals;
    return *s;
}

[[noreturn]] void DefaultAction(int signal) {
    core::RestoreHost();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    _exit(128 + signal);
}

void Deliver(int signal) {
    Signals& s = Sig();
    SignalHandler handler = s.handlers[signal].load();
    if (handler == SIG_IGN) return;
    if (handler == SIG_DFL) DefaultAction(signal);
    if (signal != SIGINT) {
        handler(signal);
        return;
    }
    // While the handler runs (it asks the user), further breaks are ignored.
    s.inBreakHandler = true;
    s.breakPending = false;
    handler(signal);
    s.breakPending = false;
    s.inBreakHandler = false;
}

extern "C" void OnHostSigint(int) {
    Signals& s = Sig();
    if (s.inBreakHandler.load() || s.handlers[SIGINT].load() == SIG_IGN) return;
    s.breakPending.store(true);
    SignalEvent(); // a paused wait looks at once
}

// Restoring serial devices is no work for a signal handler: the watch does it. The main line
// goes on meanwhile, so its files are flushed, not closed under it.
extern "C" void OnHostTermination(int signal) { core::PassSignalToWatch(signal); }

// Every signal that ends the process by default, can be caught and comes from outside; SIGINT
// is the break above, SIGPIPE is ignored below. The program's own faults (SIGSEGV and the like)
// are left to their default: their handler could not return to the faulting code.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};

} // namespace

SignalHandler Signal(int signal, SignalHandler handler) {
    if (signal <= 0 || signal >= NSIG) return SIG_ERR;
    return Sig().handlers[signal].exchange(handler);
}

void RaiseSignal(int signal) {
    if (signal <= 0 || signal >= NSIG) return;
    if (signal == SIGINT && Sig().inBreakHandler) return;
    Deliver(signal);
}

namespace core {

bool BreakPending() { return Sig().breakPending.load(); }

void PollBreak() {
    Signals& s = Sig();
    if (!s.breakPending.load(std::memory_order_relaxed)) return;
    if (s.inBreakHandler || !OnMainLine()) return;
    if (MainHoldsCpu() || InPortAccess()) {
        s.breakDeferred = true; // no question with interrupts off, nor inside a device
        return;
    }
    s.breakDeferred = false;
    Deliver(SIGINT);
}

void AfterPortAccess() {
    if (Sig().breakDeferred.load(std::memory_order_relaxed)) PollBreak();
}

void OnInterruptsEnabled() {
    PayOwedPause();
    if (Sig().breakDeferred.load()) PollBreak();
}

void ResetSignals() {
    Signals& s = Sig();
    for (auto& h : s.handlers) h.store(SIG_DFL);
    s.breakPending = false;
    s.breakDeferred = false;
    s.inBreakHandler = false;
}

void InstallHostSignalHandlers() {
    Signals& s = Sig();
    if (s.hostHandlersInstalled) return;
    s.hostHandlersInstalled = true;
    struct sigaction sa {};
    sa.sa_handler = OnHostSigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    // A console that went away (a pipe closed by its reader) loses output; it does not
    // end the run with a signal before the program can report.
    std::signal(SIGPIPE, SIG_IGN);
    sa.sa_handler = OnHostTermination;
    const auto watch = [&sa](int signal) {
        // One ignored by whoever started us (nohup) stays ignored.
        struct sigaction found {};
        if (sigaction(signal, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) return;
        sigaction(signal, &sa, nullptr);
    };
    for (int signal : kEndingSignals) watch(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) watch(signal); // the real-time ones, too
}

void EndOnSignal(int signal) {
    RestoreHostOnSignal();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    _exit(128 + signal);
}

} // namespace core
} // namespace vpc
