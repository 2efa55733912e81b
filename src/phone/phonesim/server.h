// Listening on the simwire address and serving the phone to one PC after another.
#pragma once

#include "phonesim/eventlog.h"
#include "phonesim/options.h"
#include "phonesim/phone.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

namespace phonesim {

class Server {
public:
    // Connections the PC refuses at the greeting are reported on problems (nullptr: not at all).
    explicit Server(const Options& options, const Clock& clock = RealClock(), FILE* problems = stderr);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the event log and the listening socket. A unix socket path may hold a stale socket,
    // which is replaced; anything else there is refused.
    bool Listen(std::string& error);
    // Serves one connection (or, with serve-forever, one after another) until Stop.
    void Run();
    void Stop();
    // After Run: false with the first event-log write or flash dump that failed.
    bool Finish(std::string& error);

    Phone& ThePhone() { return *phone_; }
    EventLog& Log() { return log_; }

private:
    Options options_;
    const Clock& clock_;
    FILE* problems_;
    EventLog log_;
    std::unique_ptr<Phone> phone_;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
};

// Whether a unix socket may be made at path: nothing there, or a socket nobody listens on.
bool SocketPathFree(const std::string& path, std::string& error);

// The program: listens, serves, writes the dump; SIGTERM and SIGINT end it cleanly.
bool RunServer(const Options& options, std::string& error);

} // namespace phonesim
