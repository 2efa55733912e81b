// Apart from pty_phone.cpp: the kernel's termios2 cannot share a file with <termios.h>.
#include "pty_phone.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace testsupport {

bool PtyLine(int master, simwire::Line& line) {
    struct termios2 t {};
    if (::ioctl(master, TCGETS2, &t) != 0) return false;
    // The rate is a plain number here, so one without a B constant comes through too.
    line.baud = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
    case CS5: line.dataBits = 5; break;
    case CS6: line.dataBits = 6; break;
    case CS7: line.dataBits = 7; break;
    default: line.dataBits = 8; break;
    }
    // CMSPAR changes the meaning of PARODD from odd or even to mark or space: with PARENB, both
    // flags give 'M', CMSPAR alone 'S'.
    if (!(t.c_cflag & PARENB)) line.parity = 'N';
    else if (t.c_cflag & CMSPAR) line.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
    else line.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return true;
}

} // namespace testsupport
