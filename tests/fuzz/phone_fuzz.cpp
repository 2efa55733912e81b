// The PC's side of the cable as the simulated phone receives it: the whole phone (boot ROMs,
// loader, block link, update software, service link, AT mode) serves one connection that
// carries the input. The input's first byte picks the phone: bits 0-1 the phase it starts in
// (normal, off, loader, update software), bit 2 the AT mode, bits 3-4 the chip. Then, byte by
// byte: 0xF0-0xF3 sets the PC's pins (DTR, RTS), 0xF4-0xFF the PC's line from a table, any
// other byte k sends the next k % 64 + 1 bytes as data. With TAVO_FUZZ_EVENTS set, the phone's
// event log goes to standard error (to see what an input of the corpus reaches).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "phonesim/phone.h"
#include "simwire/simwire.h"

namespace {

const char* const kLines[] = {"57600 8N1", "57600 8E1", "19200 8N1", "19200 8E1", "115200 8N1", "9600 8N1",
                              "28800 8E1", "38400 8N1", "4800 8N1",  "57600 7E1", "57600 8N2", "115200 8E1"};

simwire::Line LineAt(size_t i) {
    const std::string s = kLines[i % (sizeof kLines / sizeof kLines[0])];
    const size_t blank = s.find(' ');
    return simwire::LineOf(static_cast<uint32_t>(std::stoul(s.substr(0, blank))), s.substr(blank + 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    phonesim::Options o;
    const phonesim::StartPhase phases[] = {phonesim::StartPhase::Normal, phonesim::StartPhase::Off,
                                           phonesim::StartPhase::Loader, phonesim::StartPhase::Tsw};
    o.start = phases[data[0] & 3];
    if (data[0] & 4) o.atMode = phonesim::AtMode::Sqw;
    const phonesim::Chip chips[] = {phonesim::Chip::Tarn, phonesim::Chip::HiTarn, phonesim::Chip::ETarn,
                                    phonesim::Chip::ETarnPlus};
    o.chip = chips[data[0] >> 3 & 3];
    o.chipType = phonesim::FirstTypeOf(o.chip);
    o.rate = 57600;
    o.framing = "8N1";
    o.flashUnits = 1;     // a small flash: each input gets a phone of its own
    std::vector<uint8_t> stream;
    simwire::AppendHello(stream);
    simwire::AppendLine(stream, LineAt(0));
    for (size_t at = 1; at < size;) {
        const uint8_t k = data[at++];
        if (k >= 0xF4) {
            simwire::AppendLine(stream, LineAt(k - 0xF4u));
        } else if (k >= 0xF0) {
            simwire::AppendPins(stream, static_cast<uint8_t>(k & 3));
        } else {
            const size_t n = std::min<size_t>(k % 64 + 1, size - at);
            if (n) simwire::AppendData(stream, data + at, n);
            at += n;
        }
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) fuzz::Fail("no socket pair");
    const int big = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // The PC reads nothing: a phone that fills the socket finds its cable gone, not a hang.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    size_t written = 0;
    while (written < stream.size()) {
        const ssize_t n = ::write(fds[0], stream.data() + written, stream.size() - written);
        if (n <= 0) fuzz::Fail("the input does not fit the socket");
        written += static_cast<size_t>(n);
    }
    ::shutdown(fds[0], SHUT_WR); // the end of the input is the PC hanging up
    {
        phonesim::EventLog log;
        phonesim::Phone phone(o, log);
        std::string error;
        phone.Serve(fds[1], error, true);
        if (std::getenv("TAVO_FUZZ_EVENTS"))
            for (const std::string& line : log.Lines()) std::fprintf(stderr, "%s\n", line.c_str());
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
