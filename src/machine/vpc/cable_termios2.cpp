#include "vpc/cable_termios2.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace vpc {

int SetCustomRate(int fd, uint32_t baud)
{
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) < 0) return errno;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (::ioctl(fd, TCSETS2, &t) < 0) return errno;
    struct termios2 check {};
    if (::ioctl(fd, TCGETS2, &check) < 0) return errno;
    // Within 3 %, as a UART's own clock would be; anything further off is not this rate.
    uint32_t got = check.c_ospeed;
    uint32_t diff = got > baud ? got - baud : baud - got;
    if (static_cast<uint64_t>(diff) * 100 > static_cast<uint64_t>(baud) * 3) return EINVAL;
    return 0;
}

} // namespace vpc
