// The virtual PC: the few PC devices and DOS/BIOS services the program uses.
// Nothing above this layer talks to Linux for hardware, time, keyboard, console or files.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace vpc {

// ---------------------------------------------------------------- start and end
// Switches the machine on; called once by main() before anything else: reads the environment
// (TAVO_*), sets up the devices and cables, records the real path of the executable. Until
// then (or ResetForTests) the machine is off, and port, DOS and BIOS calls end the process.
void Boot(int argc, char** argv);
// The real path of the running executable (what DOS hands a program as argv[0]).
const char* ProgramPath();
// Ends the process: closes all files, restores serial devices and terminal, exit status =
// code & 0xFF. The other signals from outside that end a process (SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1/2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and the
// real-time signals) restore the same, flushing files, before it dies of them.
// A run whose standard output could not be written (a full disk, a closed pipe) says so on
// standard error at its end, and an exit code 0 becomes kExitConsoleLost.
[[noreturn]] void Exit(int code);
inline constexpr int kExitConsoleLost = 204;
// Puts the whole machine back into its power-on state (tests only): reads TAVO_* again,
// closes files, clears vectors, PICs, PIT and handlers, restarts the time base at 0 in real
// time, and shuts the COM ports down and sets them up again from TAVO_COM1..4 (set those
// first; "none" keeps a test away from the host's serial devices).
void ResetForTests();

// The program found COM(portIndex + 1) absent: when the port has no cable because TAVO_COMn says
// so (or names nothing and the PC has no such ttyS), and the machine has serial devices, says on
// standard error which there are and which variable to set. Silent otherwise (a refused cable
// was already reported at boot).
void ReportAbsentPort(int portIndex);
// The cable of the UART at ioBase was there and went away under the run (the simwire device
// closed the connection, the serial device was pulled): said once on standard error, naming
// port and device; the port behaves as unplugged from then on.
bool CableLost(uint16_t ioBase);

// tavo --list-ports: the serial devices of this PC on standard output, one a line (device,
// by-id name, driver, USB numbers and texts, latency timer, whether another program has it);
// returns their number. None: a line on standard error says where adapters show up.
int PrintSerialPorts();

// ---------------------------------------------------------------- port bus
uint8_t In(uint16_t port);
void Out(uint16_t port, uint8_t value);

// A device on the port bus answers for a range of ports.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t Read(uint16_t port) = 0;
    virtual void Write(uint16_t port, uint8_t value) = 0;
};
// Maps [first, first + count) to the device; unmapped ports read 0xFF, writes vanish.
void MapPorts(uint16_t first, uint16_t count, PortDevice* device);
void UnmapPorts(uint16_t first, uint16_t count);

// ---------------------------------------------------------------- interrupts
// "Interrupts disabled" on the main line means holding the virtual CPU, so that no
// handler runs inside such a section. Handlers run holding the CPU, on the main line where a
// DOS program can be interrupted (after a port access, at a DOS or BIOS call, at sti, in a
// pause), and on the machine's watch while the main line is away from the machine.
void Disable();                 // cli
void Enable();                  // sti
using Flags = unsigned;
Flags SaveFlags();              // pushf: bit 9 (IF) tells whether interrupts are enabled
void RestoreFlags(Flags flags); // popf

using Isr = void (*)();
Isr GetVector(uint8_t vector);
void SetVector(uint8_t vector, Isr handler);
// The far address (segment:offset) by which INT 21h 25h/35h name a handler; 0 for none.
// 35h hands out the address of the installed handler, 25h installs the one at DS:DX.
uint32_t IsrFarPointer(Isr handler);

// Device side: the level of an IRQ input of the PIC pair (0..15). A rising edge
// latches a request; it is delivered while unmasked and not in service (see above).
void SetIrqLine(int irq, bool level);

// ---------------------------------------------------------------- DOS and BIOS
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
    bool carry = false;
    // Far buffer of the call where one is passed (ES:DI of INT 2Fh 168Eh, ...).
    uint8_t* buffer = nullptr;

    uint8_t al() const { return ax & 0xFF; }
    uint8_t ah() const { return ax >> 8; }
    uint8_t bl() const { return bx & 0xFF; }
    uint8_t bh() const { return bx >> 8; }
    uint8_t dl() const { return dx & 0xFF; }
    uint8_t dh() const { return dx >> 8; }
    uint8_t cl() const { return cx & 0xFF; }
    uint8_t ch() const { return cx >> 8; }
};
void Int21(Regs& r); // DOS: 30h, 3306h, 3301h, 48h/49h, 25h/35h, 01h/07h/08h/0Bh, 2Ah, 2Ch
void Int2F(Regs& r); // multiplex: 1A00h, 1600h, 4680h, 1605h, 1606h, 160Ah, 168Eh (host profile)
void Int1A(Regs& r); // BIOS time: AH = 0 gives CX:DX ticks since midnight

// BIOS data area, segment 0x40: COM base words at 0..6, tick counter (dword) at 0x6C.
uint16_t BiosPeekWord(uint16_t offset);
uint32_t BiosTicks();

// ---------------------------------------------------------------- time
// One time base (scaled by TAVO_TIME_SCALE) feeds the PIT, these clocks and the ticks.
uint32_t ClockMs();            // run-time library clock: milliseconds since program start
int64_t TimeSeconds();         // time(): seconds since the epoch
struct DateTime { int year, month, day, hour, minute, second; };
DateTime LocalDateTime();

// ---------------------------------------------------------------- console
// Bytes are code page 437; transcoded to UTF-8 on a UTF-8 terminal (the descriptor is a tty
// and LC_ALL, LC_CTYPE or LANG names UTF-8); pipes and files get them as they are. Nothing
// is buffered: each call is written at once, in order.
void ConsoleWrite(int fd, const char* bytes, size_t count); // fd 1 = stdout, 2 = stderr
int Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ErrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// For catalogue texts, whose format is not a literal: the arguments must match it.
int VPrintf(const char* format, va_list args);
int VErrPrintf(const char* format, va_list args);
bool AnsiDriverPresent();      // INT 2Fh 1A00h answers from this
bool IsTerminal(int fd);       // a person reads this descriptor (1 or 2)
// Keyboard from standard input. Enter is 0x0D; end of input is 0x00, neither yes nor ESC
// (and so is the escape sequence of a cursor or function key on a terminal).
int GetKey(bool echo);         // blocks; a break is still handed over while it waits
bool KeyAvailable();           // true at the end of input too, so that no wait hangs

// ---------------------------------------------------------------- Ctrl-C
// The run-time library's signal(): SIGINT only marks a break; the handler runs on the
// main line at the next DOS call, console, keyboard or file call or clock read (ClockMs,
// TimeSeconds, BiosTicks, a PIT read). Inside a cli section the break waits for the sti.
// A break arriving while the handler runs is ignored; the handler stays installed.
// SIG_IGN drops breaks, SIG_DFL ends the process. Returns the previous handler, SIG_ERR
// for a signal number out of range.
using SignalHandler = void (*)(int);
SignalHandler Signal(int signal, SignalHandler handler);
void RaiseSignal(int signal); // as raise(): delivered at once on the main line

// ---------------------------------------------------------------- files
// DOS names: backslashes become slashes; a name that does not exist as written is
// looked up without regard to case, component by component.
struct File;
File* FOpen(const char* dosName, const char* mode); // "r" text, "rb", "wb", "wbx" (exclusive)
size_t FRead(void* buffer, size_t size, size_t count, File* f);
size_t FWrite(const void* buffer, size_t size, size_t count, File* f);
int FGetc(File* f);            // text mode: CR before LF dropped, Ctrl-Z is the end
int FSeek(File* f, long offset, int whence);
long FTell(File* f);
int FClose(File* f);
void CloseAllFiles();          // the termination closes what is still open
bool FileSize(const char* dosName, uint32_t& size); // stat()
int Access(const char* dosName, int mode); // access(): mode 0 exists, 2 writable, 4 readable; 0 = yes
const char* GetEnv(const char* name);

// Run-time library path helpers; both separators are accepted. SplitPath's buffers hold at
// least these many bytes (truncated to fit), MakePath's result at most kMaxPath. The drive
// is always empty here; dir keeps its trailing separator, ext its dot.
constexpr size_t kMaxPath = 512, kMaxDrive = 3, kMaxDir = 512, kMaxFname = 256, kMaxExt = 256;
void SplitPath(const char* path, char* drive, char* dir, char* name, char* ext);
void MakePath(char* path, const char* drive, const char* dir, const char* name, const char* ext);

} // namespace vpc
