#include "simwire/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace simwire {

namespace {

struct Parsed {
    bool unixSocket = false;
    std::string path;
    sockaddr_in in{};
};

bool ParseAddress(const std::string& address, Parsed& p, std::string& error) {
    if (address.rfind("unix:", 0) == 0) {
        p.unixSocket = true;
        p.path = address.substr(5);
        if (p.path.empty() || p.path.size() >= sizeof(sockaddr_un::sun_path)) {
            error = "bad unix socket path";
            return false;
        }
        return true;
    }
    if (address.rfind("tcp:", 0) == 0) {
        const std::string rest = address.substr(4);
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            error = "tcp address needs HOST:PORT";
            return false;
        }
        const std::string host = rest.substr(0, colon);
        const long port = std::strtol(rest.c_str() + colon + 1, nullptr, 10);
        p.in.sin_family = AF_INET;
        p.in.sin_port = htons(static_cast<uint16_t>(port));
        if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &p.in.sin_addr) != 1) {
            error = "bad tcp address";
            return false;
        }
        // Only the loopback range: the simulated cable never leaves this machine.
        if ((ntohl(p.in.sin_addr.s_addr) >> 24) != 127) {
            error = "tcp address must be on the loopback range";
            return false;
        }
        return true;
    }
    error = "not a simwire address (unix:PATH or tcp:127.0.0.1:PORT)";
    return false;
}

int MakeSocket(const Parsed& p, sockaddr_storage& sa, socklen_t& len) {
    std::memset(&sa, 0, sizeof sa);
    if (p.unixSocket) {
        auto* un = reinterpret_cast<sockaddr_un*>(&sa);
        un->sun_family = AF_UNIX;
        std::memcpy(un->sun_path, p.path.c_str(), p.path.size() + 1);
        len = sizeof(sockaddr_un);
        return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    std::memcpy(&sa, &p.in, sizeof p.in);
    len = sizeof p.in;
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// The socket for an address, not yet connected or bound; -1 with the reason.
int OpenSocket(const std::string& address, Parsed& p, sockaddr_storage& sa, socklen_t& len, std::string& error) {
    if (!ParseAddress(address, p, error)) return -1;
    const int fd = MakeSocket(p, sa, len);
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

// Closes a socket whose set-up failed and hands back the reason.
int Fail(int fd, std::string& error) {
    error = std::strerror(errno);
    ::close(fd);
    return -1;
}

void NoDelay(int fd, const Parsed& p) {
    if (!p.unixSocket) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

} // namespace

bool IsSimwireAddress(const std::string& address) {
    return address.rfind("unix:", 0) == 0 || address.rfind("tcp:", 0) == 0;
}

int Connect(const std::string& address, std::string& error) {
    Parsed p;
    sockaddr_storage sa;
    socklen_t len = 0;
    const int fd = OpenSocket(address, p, sa, len, error);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) return Fail(fd, error);
    NoDelay(fd, p);
    return fd;
}

namespace {

// bind() makes a unix socket's node with the socket's own mode less the umask (0777 less the
// umask by default): the mode is set on the socket first, so the node is never more open than
// asked, and on the node afterwards, so that the umask does not narrow it either.
bool BindWithMode(int fd, const sockaddr_storage& sa, socklen_t len, const char* path, unsigned mode) {
    const auto m = static_cast<mode_t>(mode & 0777);
    return ::fchmod(fd, m) == 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), len) == 0 &&
           ::chmod(path, m) == 0;
}

} // namespace

int Listen(const std::string& address, std::string& error, unsigned unixMode) {
    Parsed p;
    sockaddr_storage sa;
    socklen_t len = 0;
    const int fd = OpenSocket(address, p, sa, len, error);
    if (fd < 0) return -1;
    if (!p.unixSocket) {
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 4) != 0) return Fail(fd, error);
        return fd;
    }
    // The path appears only once the socket listens: bound under a name of its own beside it,
    // then renamed into place, so that a peer that sees the path never finds it refusing.
    const std::string staging = p.path + ".listen-" + std::to_string(::getpid());
    auto* un = reinterpret_cast<sockaddr_un*>(&sa);
    if (staging.size() < sizeof un->sun_path) {
        std::memcpy(un->sun_path, staging.c_str(), staging.size() + 1);
        ::unlink(staging.c_str());
        if (!BindWithMode(fd, sa, len, staging.c_str(), unixMode) || ::listen(fd, 4) != 0 ||
            ::rename(staging.c_str(), p.path.c_str()) != 0) {
            const int saved = errno;
            ::unlink(staging.c_str());
            errno = saved;
            return Fail(fd, error);
        }
        return fd;
    }
    ::unlink(p.path.c_str());
    if (!BindWithMode(fd, sa, len, p.path.c_str(), unixMode) || ::listen(fd, 4) != 0) return Fail(fd, error);
    return fd;
}

int Accept(int listenFd) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            sockaddr_storage sa;
            socklen_t len = sizeof sa;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.ss_family == AF_INET) {
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
            return fd;
        }
        if (errno != EINTR) return -1;
    }
}

bool WriteAll(int fd, const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const ssize_t n = ::send(fd, p, count, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace simwire
