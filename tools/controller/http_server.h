// The controller's web server: the request page, the control page, and the faults that act on
// whole answers or on the listener. libmicrohttpd with a small fixed pool of threads; held
// requests sit on suspended connections.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "addresses.h"
#include "faults.h"
#include "holds.h"
#include "methods.h"
#include "recorder.h"
#include "scheduler.h"

struct MHD_Daemon;

namespace controller {

struct ServerSettings {
    std::vector<std::string> binds{"127.0.0.1"};  // loopback addresses, one port for all
    uint16_t port = 32512;
    std::string page = "/goform/Request";
    std::chrono::milliseconds long_poll{10000};
    unsigned threads = 4;
};

// (HTTP method, body) -> (status, JSON text); loopback peers only.
using ControlHandler =
    std::function<std::pair<unsigned, std::string>(const std::string&, const std::string&)>;

struct RequestState;

class HttpServer {
  public:
    HttpServer(ServerSettings settings, Methods& methods, HoldRegistry& holds, FaultSet& faults,
               Recorder& recorder, Scheduler& scheduler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void SetControlHandler(ControlHandler handler);
    // Called once the requests that exit-after allows have been answered.
    void SetExitHandler(std::function<void()> handler);

    bool Start(std::string& error);
    void Stop();
    // "ADDR:PORT" as bound, one per address separated by spaces, with the real port when 0 was
    // asked for.
    std::string Addresses() const;
    uint64_t Answered() const { return answered_; }
    bool Listening() const;

    void ApplyServerFault(const Fault& fault);
    // Listen again and forget exit-after.
    void ClearServerFaults();

    // libmicrohttpd's callbacks.
    int OnRequest(MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* upload, size_t* upload_size, void** state);
    void OnCompleted(RequestState* state);

  private:
    // One daemon per address; the caller holds mutex_.
    bool Listen(std::string& error);
    MHD_Daemon* StartDaemon(int fd);
    void ListenAgainAfter(std::chrono::milliseconds delay);
    void StopListening();
    int Begin(MHD_Connection* connection, const char* url, const char* method, const char* version,
              RequestState& state);
    int Answer(MHD_Connection* connection, RequestState& state);
    int Control(MHD_Connection* connection, const char* method, RequestState& state);
    void Record(MHD_Connection* connection, const char* method, const char* version,
                RequestState& state);

    ServerSettings settings_;
    Methods& methods_;
    HoldRegistry& holds_;
    FaultSet& faults_;
    Recorder& recorder_;
    Scheduler& scheduler_;
    ControlHandler control_;
    std::function<void()> exit_handler_;

    std::vector<Endpoint> addresses_;

    mutable std::mutex mutex_;          // the daemons and sockets below
    std::vector<MHD_Daemon*> daemons_;  // the last one per address listen unless stopped
    std::vector<int> sockets_;          // closed only after their daemon stopped
    bool listening_ = false;

    std::atomic<uint64_t> answered_{0};
    std::atomic<int64_t> exit_at_{-1};
};

}  // namespace controller
