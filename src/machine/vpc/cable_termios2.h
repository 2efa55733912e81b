// Rates outside the standard speed table (101500, 203000, 406000 on the fast card), set through
// termios2/BOTHER. Its own translation unit: the kernel's termios headers clash with glibc's.
#pragma once

#include <cstdint>

namespace vpc {

// Sets both speeds of the open terminal to exactly `baud`; 0, or the errno of the failing ioctl.
// A driver that rounds the rate to something else gives EINVAL.
int SetCustomRate(int fd, uint32_t baud);

} // namespace vpc
