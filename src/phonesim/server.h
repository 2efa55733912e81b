// Listening on the simwire address and serving the phone to one PC after another.
#pragma once

#include "phonesim/eventlog.h"
#include "phonesim/options.h"
#include "phonesim/phone.h"

#include <atomic>
#include <memory>
#include <string>

namespace phonesim {

class Server {
public:
    explicit Server(const Options& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the event log and the listening socket.
    bool Listen(std::string& error);
    // Serves one connection (or, with serve-forever, one after another) until Stop.
    void Run();
    void Stop();

    Phone& ThePhone() { return *phone_; }
    EventLog& Log() { return log_; }

private:
    Options options_;
    EventLog log_;
    std::unique_ptr<Phone> phone_;
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
};

// The program: listens, serves, writes the dump; SIGTERM and SIGINT end it cleanly.
bool RunServer(const Options& options, std::string& error);

} // namespace phonesim
