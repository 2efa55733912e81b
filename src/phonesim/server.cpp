#include "phonesim/server.h"

#include "simwire/socket.h"

#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace phonesim {

Server::Server(const Options& options) : options_(options) {}

Server::~Server() {
    if (listenFd_ >= 0) ::close(listenFd_);
}

bool Server::Listen(std::string& error) {
    if (!log_.Open(options_.events, error)) return false;
    phone_ = std::make_unique<Phone>(options_, log_);
    listenFd_ = simwire::Listen(options_.listen, error);
    if (listenFd_ < 0) {
        error = options_.listen + ": " + error;
        return false;
    }
    log_.Write("listen", {Str("address", options_.listen), Str("chip", options_.chip), Str("asic", options_.asic),
                          Str("phase", PhaseName(phone_->CurrentPhase()))});
    return true;
}

void Server::Stop() {
    stop_ = true;
    // The server's own flag is read only between connections; the phone's flag ends one that is
    // being served.
    if (phone_) phone_->Stop();
}

void Server::Run() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = simwire::Accept(listenFd_);
        if (fd < 0) continue;
        phone_->Serve(fd);
        ::close(fd);
        if (!options_.serveForever) break;
    }
    std::string error;
    phone_->WriteDump(error);
}

namespace {

std::atomic<Server*> g_server{nullptr};

void OnSignal(int) {
    if (Server* s = g_server.load()) s->Stop();
}

} // namespace

bool RunServer(const Options& options, std::string& error) {
    Server server(options);
    if (!server.Listen(error)) return false;
    // Set before the handlers are installed, so the first signal finds the server, and cleared
    // before the server is destroyed, since the handlers stay installed.
    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    server.Run();
    g_server = nullptr;
    return true;
}

} // namespace phonesim
