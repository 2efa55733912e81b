// Stream sockets for simwire addresses: "unix:PATH" or "tcp:127.0.0.1:PORT".
#pragma once

#include <string>

namespace simwire {

// Connects to a listening device; returns the descriptor or -1 with a reason in error.
int Connect(const std::string& address, std::string& error);
// Listens on the address (a stale unix socket file is replaced); -1 with error on failure.
// A unix socket gets unixMode whatever the umask: who may connect to it.
int Listen(const std::string& address, std::string& error, unsigned unixMode = 0600);
// Accepts one connection on a listening descriptor; -1 on failure.
int Accept(int listenFd);
// Writes all bytes (retrying on EINTR and short writes); false when the peer is gone.
bool WriteAll(int fd, const void* data, size_t count);
bool IsSimwireAddress(const std::string& address);

} // namespace simwire
