#include "phonesim/server.h"

#include "simwire/socket.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace phonesim {

bool SocketPathFree(const std::string& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket; phonesim replaces only a stale socket";
        return false;
    }
    std::string ignored;
    const int fd = simwire::Connect("unix:" + path, ignored);
    if (fd >= 0) {
        ::close(fd);
        error = path + ": another program listens there";
        return false;
    }
    return true;
}

Server::Server(const Options& options, const Clock& clock, FILE* problems)
    : options_(options), clock_(clock), problems_(problems) {}

Server::~Server() {
    if (listenFd_ >= 0) ::close(listenFd_);
}

bool Server::Listen(std::string& error) {
    const std::string unixPrefix = "unix:";
    if (options_.listen.rfind(unixPrefix, 0) == 0 && !SocketPathFree(options_.listen.substr(unixPrefix.size()), error)) {
        return false;
    }
    if (!log_.Open(options_.events, error)) return false;
    phone_ = std::make_unique<Phone>(options_, log_, clock_);
    listenFd_ = simwire::Listen(options_.listen, error, options_.socketMode);
    if (listenFd_ < 0) {
        error = options_.listen + ": " + error;
        return false;
    }
    log_.Write("listen", {Str("address", options_.listen), Str("chip", ChipName(options_.chip)),
                          Int("chip_type", options_.chipType), Str("asic", AsicName(options_.asic)),
                          Str("phase", PhaseName(phone_->CurrentPhase()))});
    return true;
}

void Server::Stop() {
    stop_ = true;
    if (phone_) phone_->Stop();
}

void Server::Run() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = simwire::Accept(listenFd_);
        if (fd < 0) continue;
        std::string error;
        if (!phone_->Serve(fd, error) && problems_) {
            std::fprintf(problems_, "phonesim: connection refused: %s\n", error.c_str());
            std::fflush(problems_);
        }
        ::close(fd);
        if (!options_.serveForever) break;
    }
    std::string error;
    phone_->WriteDump(error);
}

bool Server::Finish(std::string& error) {
    if (!log_.Finish(error)) return false;
    if (phone_ && !phone_->DumpFailure().empty()) {
        error = phone_->DumpFailure();
        return false;
    }
    return true;
}

namespace {

std::atomic<Server*> g_server{nullptr};

void OnSignal(int) {
    if (Server* s = g_server.load()) s->Stop();
}

} // namespace

bool RunServer(const Options& options, std::string& error) {
    Server server(options);
    // The handlers are in place before the address exists: whoever sees the socket may end
    // the phone at once, and it still ends cleanly.
    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (!server.Listen(error)) {
        g_server = nullptr;
        return false;
    }
    server.Run();
    g_server = nullptr;
    return server.Finish(error);
}

} // namespace phonesim
