// The four COM ports of the virtual PC, each a UART with the cable TAVO_COMn names.
//
//   TAVO_COMn = ADDRESS[,pace][,latency=MS][,type=8250|16450|16550|16550A]
//
// ADDRESS is a device path (/dev/ttyUSB0), unix:PATH or tcp:127.0.0.1:PORT (simwire),
// file:PATH, loop, unplugged or none. `pace` makes the UART hold each character for its line
// time; `latency` delays every simwire message by MS milliseconds each way (a USB-serial
// adapter's round trip); `type` picks the chip (16550A when not given). Unset or empty:
// /dev/ttyS0..3 where the device exists and may be opened, else none. A named device (or unix:
// socket) that does not exist or may not be opened for reading and writing, or a named device
// that opens but cannot work as a serial port, leaves its port absent, said once.
#include "pcports/pcports.h"
#include "vpc/internal.h"
#include "vpc/machine.h"
#include "vpc/serial_devices.h"
#include "vpc/uart16550.h"
#include "simwire/socket.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace vpc {
namespace {


// Why a port has no UART: the program's port check tells the user what to do about it.
enum class Absence { None, Configured, Refused };

struct ComPorts {
    std::mutex m;
    std::array<std::unique_ptr<Uart16550>, 4> uarts;
    std::array<Absence, 4> absence{};
    std::array<std::string, 4> variable; // TAVO_COMn as it was at boot
    std::array<std::string, 4> address;  // the cable each port was given at boot
};
ComPorts& Ports()
{
    static auto* ports = new ComPorts; // the exit path may run after static destruction
    return *ports;
}

std::string Variable(int index)
{
    char name[] = "TAVO_COM1";
    name[8] = static_cast<char>('1' + index);
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

struct PortSetup {
    std::string address;
    bool paced = false;
    uint64_t latencyNanos = 0;
    UartType type = UartType::Uart16550A;
    bool named = true; // false: the default device of an unset variable
};

// Milliseconds, fractions allowed ("0.5"), an optional "ms"; at most 10 seconds.
bool ParseLatency(std::string text, uint64_t& nanos)
{
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0) text.resize(text.size() - 2);
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return false;
    char* end = nullptr;
    const double ms = std::strtod(text.c_str(), &end);
    if (end == nullptr || *end != '\0' || !(ms >= 0.0) || ms > 10000.0) return false;
    nanos = static_cast<uint64_t>(ms * 1e6 + 0.5);
    return true;
}

PortSetup ParseVariable(int index, const std::string& value)
{
    PortSetup setup;
    size_t comma = value.find(',');
    setup.address = value.substr(0, comma);
    while (comma != std::string::npos) {
        size_t next = value.find(',', comma + 1);
        std::string option = value.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        comma = next;
        if (option == "pace") {
            setup.paced = true;
        } else if (option.rfind("latency=", 0) == 0 && ParseLatency(option.substr(8), setup.latencyNanos)) {
        } else if (option.rfind("type=", 0) == 0 && ParseUartType(option.substr(5), setup.type)) {
        } else {
            std::string text = "TAVO_COM" + std::to_string(index + 1) + "=" + value + ": ignoring '" + option +
                               "' (pace, latency=MS or type=8250|16450|16550|16550A)";
            QueueCableReport(text);
        }
    }
    if (setup.address.empty()) {
        setup.named = false;
        std::string device = DeviceRoot() + "/ttyS" + std::to_string(index);
        setup.address =
            ::access(device.c_str(), F_OK) == 0 && DeviceProblem(index, device).empty() ? device : "none";
    }
    return setup;
}

// The reason a cable cannot be had at all, before anything is opened; empty when it may be.
std::string CableProblem(int index, const std::string& address)
{
    if (!address.empty() && address[0] == '/') return DeviceProblem(index, address);
    if (address.rfind("unix:", 0) == 0) {
        const std::string path = address.substr(5);
        if (::access(path.c_str(), F_OK) != 0) return std::string(std::strerror(errno)) + " (is phonesim running?)";
        if (::access(path.c_str(), R_OK | W_OK) != 0) return std::strerror(errno);
    }
    return "";
}

std::unique_ptr<Cable> MakeCable(int index, const std::string& address, uint64_t latencyNanos)
{
    if (address == "loop") return MakeLoopCable();
    if (address == "unplugged") return MakeUnpluggedCable();
    if (address.rfind("file:", 0) == 0) return MakeFileCable(index, address.substr(5));
    if (simwire::IsSimwireAddress(address)) return MakeSimwireCable(index, address, latencyNanos);
    if (!address.empty() && address[0] == '/') return MakeTermiosCable(index, address);
    ReportCableProblem(index, address, "not a cable (a device path, unix:, tcp:, file:, loop, unplugged or none)");
    return MakeUnpluggedCable();
}

void SetupLocked(uint16_t baseWords[4])
{
    ComPorts& ports = Ports();
    std::lock_guard<std::mutex> lock(ports.m);
    for (int i = 0; i < 4; ++i) {
        if (ports.uarts[i]) {
            UnmapPorts(kComPorts[i].base, UART_REGISTER_COUNT);
            ports.uarts[i]->RestoreHost();
            ports.uarts[i].reset();
        }
        baseWords[i] = 0;
        ports.variable[i] = Variable(i);
        PortSetup setup = ParseVariable(i, ports.variable[i]);
        ports.address[i] = setup.address;
        ports.absence[i] = Absence::Configured;
        if (setup.address == "none") continue;
        if (std::string problem = CableProblem(i, setup.address); !problem.empty()) {
            ReportCableProblem(i, setup.address, problem + "; COM" + std::to_string(i + 1) + " is left out");
            ports.absence[i] = Absence::Refused;
            continue;
        }
        // A device named for the port is opened now: one that opens but cannot work (no serial
        // port, held by another program, gone) leaves the port out as a missing one does,
        // before the run tries a phone there. A default device is opened only when used.
        std::unique_ptr<Cable> cable;
        if (setup.named && setup.address[0] == '/') {
            std::string problem;
            cable = OpenTermiosCable(i, setup.address, problem);
            if (!cable) {
                ReportCableProblem(i, setup.address, problem + "; COM" + std::to_string(i + 1) + " is left out");
                ports.absence[i] = Absence::Refused;
                continue;
            }
        } else {
            cable = MakeCable(i, setup.address, setup.latencyNanos);
        }
        ports.absence[i] = Absence::None;
        Uart16550::Options options;
        options.portIndex = i;
        options.base = kComPorts[i].base;
        options.irq = kComPorts[i].irq;
        options.type = setup.type;
        options.paced = setup.paced;
        ports.uarts[i] = std::make_unique<Uart16550>(options, std::move(cable));
        MapPorts(kComPorts[i].base, UART_REGISTER_COUNT, ports.uarts[i].get());
        baseWords[i] = kComPorts[i].base;
    }
}

} // namespace

std::string ComPortAddress(int portIndex)
{
    if (portIndex < 0 || portIndex >= 4) return "";
    ComPorts& ports = Ports();
    std::lock_guard<std::mutex> lock(ports.m);
    return ports.address[portIndex];
}

void SetupComPorts(uint16_t baseWords[4])
{
    SetupLocked(baseWords);
    FlushCableReports();
}

void ReportAbsentPort(int portIndex)
{
    if (portIndex < 0 || portIndex > 3) return;
    std::string variable;
    {
        ComPorts& ports = Ports();
        std::lock_guard<std::mutex> lock(ports.m);
        if (ports.absence[portIndex] != Absence::Configured) return;
        variable = ports.variable[portIndex];
    }
    std::string choice = SerialDeviceChoice(portIndex);
    if (choice.empty()) return;
    const std::string name = "TAVO_COM" + std::to_string(portIndex + 1);
    const std::string why = variable.empty() ? name + " is not set" : name + "=" + variable;
    ErrPrintf("COM%d has no cable (%s); %s\n", portIndex + 1, why.c_str(), choice.c_str());
}

bool CableLost(uint16_t ioBase)
{
    core::LookIfStale();
    {
        ComPorts& ports = Ports();
        std::lock_guard<std::mutex> lock(ports.m);
        for (int i = 0; i < 4; ++i) {
            if (kComPorts[i].base != ioBase || !ports.uarts[i]) continue;
            if (!ports.uarts[i]->CableLost()) return false;
            break;
        }
    }
    // Where this thread met the loss itself, the line that says so is due now.
    FlushCableReports();
    return true;
}

void ShutdownComPorts()
{
    {
        ComPorts& ports = Ports();
        std::lock_guard<std::mutex> lock(ports.m);
        for (auto& uart : ports.uarts) {
            if (uart) uart->RestoreHost();
        }
    }
    FlushCableReports(true);
}

} // namespace vpc
