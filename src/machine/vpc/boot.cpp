// Power-on, the machine's setup from TAVO_*, the BIOS data area, and the end of the process.
#include "vpc/internal.h"
#include "vpc/machine.h"
#include "vpc/vpc.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace vpc {
namespace {

struct BootState {
    core::Setup setup;
    std::string programPath;
    std::atomic<uint16_t> comWords[4] = {};
    bool comPortsUp = false;
    bool atExitRegistered = false;
};
BootState& State() {
    static auto* state = new BootState;
    return *state;
}

const char* EnvValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? value : nullptr;
}

void FindProgramPath(const char* argv0) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        buffer[n] = 0;
        State().programPath = buffer;
        return;
    }
    char resolved[PATH_MAX];
    if (argv0 != nullptr && ::realpath(argv0, resolved) != nullptr) {
        State().programPath = resolved;
    } else {
        State().programPath = argv0 != nullptr ? argv0 : "";
    }
}

void RestoreTerminalAtExit() { core::RestoreTerminal(); }

constinit std::atomic<bool> g_switchedOn{false};

// The motherboard: timer, interrupt controllers, clock and DOS.
void MotherboardOn(bool complain) {
    core::SetMainLine();
    core::ReadSetup(complain);
    core::ResetBus();
    core::ResetClock();
    core::ResetInterrupts();
    core::ResetTimer();
    core::ResetDos();
    g_switchedOn.store(true, std::memory_order_release);
}

void PowerOn() {
    core::ResetFiles();
    MotherboardOn(true);
    core::ResetSignals();
    core::RestoreTerminal();
    core::StartWatch();
    core::InstallHostSignalHandlers();
    BootState& state = State();
    uint16_t words[4] = {0, 0, 0, 0};
    SetupComPorts(words);
    for (int i = 0; i < 4; ++i) state.comWords[i] = words[i];
    state.comPortsUp = true;
    if (!state.atExitRegistered) {
        state.atExitRegistered = true;
        std::atexit(RestoreTerminalAtExit);
    }
}

uint8_t BiosPeekByte(uint16_t offset) {
    if (offset < 8) {
        uint16_t word = State().comWords[offset / 2].load();
        return static_cast<uint8_t>(offset & 1 ? word >> 8 : word & 0xFF);
    }
    if (offset >= 0x6C && offset < 0x70) {
        uint32_t ticks = BiosTicks();
        return static_cast<uint8_t>(ticks >> (8 * (offset - 0x6C)));
    }
    return 0;
}

} // namespace

namespace core {

void RequireOn() {
    if (g_switchedOn.load(std::memory_order_acquire)) [[likely]]
        return;
    static constexpr char kOff[] =
        "vpc: the virtual PC is off: a program calls vpc::Boot first, a test vpc::ResetForTests\n";
    (void)!::write(2, kOff, sizeof kOff - 1);
    std::abort();
}

Setup& CurrentSetup() { return State().setup; }

void ReadSetup(bool complain) {
    Setup setup;
    if (const char* host = EnvValue("TAVO_HOST")) {
        int profile = FindHostProfile(host);
        if (profile < 0) {
            if (complain) ErrPrintf("TAVO_HOST=%s: no such host profile, using dos\n", host);
        } else {
            setup.hostProfile = profile;
        }
    }
    if (const char* mode = EnvValue("TAVO_PIT_MODE")) {
        if (std::strcmp(mode, "rate") == 0) {
            setup.pitMode = PitMode::Rate;
        } else if (std::strcmp(mode, "square") != 0) {
            if (complain) ErrPrintf("TAVO_PIT_MODE=%s: not square or rate, using square\n", mode);
        }
    }
    if (const char* free = EnvValue("TAVO_DOS_FREE")) {
        char* end = nullptr;
        unsigned long long bytes = std::strtoull(free, &end, 10);
        if (*end != 0 || bytes > 0xFFFFFFFFULL || free[0] == '-') {
            if (complain) ErrPrintf("TAVO_DOS_FREE=%s: not a number of bytes, using 614400\n", free);
        } else {
            setup.dosFreeBytes = static_cast<uint32_t>(bytes);
        }
    }
    if (const char* scale = EnvValue("TAVO_TIME_SCALE")) {
        char* end = nullptr;
        double value = std::strtod(scale, &end);
        if (*end != 0 || !(value > 0.0) || value > 1e6) {
            if (complain) ErrPrintf("TAVO_TIME_SCALE=%s: not a positive number, using 1\n", scale);
        } else {
            setup.timeScale = value;
        }
    }
    State().setup = setup;
}

void RestoreHost() {
    CloseAllFiles();
    ShutdownComPorts();
    EndTerminalLine();
    RestoreTerminal();
}

void RestoreHostOnSignal() {
    FlushAllFiles();
    ShutdownComPorts();
    EndTerminalLine();
    RestoreTerminal();
}

} // namespace core

void Boot(int argc, char** argv) {
    FindProgramPath(argc > 0 && argv != nullptr ? argv[0] : nullptr);
    PowerOn();
}

const char* ProgramPath() {
    if (State().programPath.empty()) FindProgramPath(nullptr);
    return State().programPath.c_str();
}

void ResetForTests() {
    BootState& state = State();
    if (state.comPortsUp) ShutdownComPorts();
    state.comPortsUp = false;
    for (auto& word : state.comWords) word = 0;
    PowerOn();
}

[[noreturn]] void Exit(int code) {
    core::RestoreHost();
    std::fflush(nullptr);
    // What the user was to read did not reach the console: a run that saw it so never reads
    // as done, and the exit says why, once.
    if (const int failure = core::StdoutFailure()) {
        const std::string line =
            std::string("tavo: cannot write the standard output: ") + std::strerror(failure) + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        if ((code & 0xFF) == 0) code = kExitConsoleLost;
    }
    _exit(code & 0xFF);
}

uint16_t BiosPeekWord(uint16_t offset) {
    return static_cast<uint16_t>(BiosPeekByte(offset) | (BiosPeekByte(static_cast<uint16_t>(offset + 1)) << 8));
}

} // namespace vpc
