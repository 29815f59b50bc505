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

struct CServerSettings {
    std::vector<std::string> binds{"127.0.0.1"};  // loopback addresses, one port for all
    uint16_t port = 32512;
    std::string page = "/goform/Request";
    std::chrono::milliseconds longPoll{10000};
    unsigned threads = 4;
};

// (HTTP method, body) -> (status, JSON text); loopback peers only.
using ControlHandler =
    std::function<std::pair<unsigned, std::string>(const std::string&, const std::string&)>;

struct CRequestState;

class CHttpServer {
  public:
    CHttpServer(CServerSettings settings, CMethods& methods, CHoldRegistry& holds,
                CFaultSet& faults, CRecorder& recorder, CScheduler& scheduler);
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    void SetControlHandler(ControlHandler handler);
    // Called once the requests that exit-after allows have been answered.
    void SetExitHandler(std::function<void()> handler);

    bool Start(std::string& error);
    void Stop();
    // "ADDR:PORT" as bound, one per address separated by spaces, with the real port when 0 was
    // asked for.
    std::string Addresses() const;
    uint64_t Answered() const { return m_answered; }
    bool Listening() const;

    void ApplyServerFault(const CFault& fault);
    // Listen again and forget exit-after.
    void ClearServerFaults();

    // libmicrohttpd's callbacks.
    int OnRequest(MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* upload, size_t* uploadSize, void** state);
    void OnCompleted(CRequestState* state);

  private:
    // One daemon per address; the caller holds m_mutex.
    bool Listen(std::string& error);
    MHD_Daemon* StartDaemon(int fd);
    void ListenAgainAfter(std::chrono::milliseconds delay);
    void StopListening();
    int Begin(MHD_Connection* connection, const char* url, const char* method, const char* version,
              CRequestState& state);
    bool BeyondExit();
    int Answer(MHD_Connection* connection, CRequestState& state);
    int Control(MHD_Connection* connection, const char* method, CRequestState& state);
    void Record(MHD_Connection* connection, const char* method, const char* version,
                CRequestState& state);

    CServerSettings m_settings;
    CMethods& m_methods;
    CHoldRegistry& m_holds;
    CFaultSet& m_faults;
    CRecorder& m_recorder;
    CScheduler& m_scheduler;
    ControlHandler m_control;
    std::function<void()> m_exitHandler;

    std::vector<CEndpoint> m_addresses;

    mutable std::mutex m_mutex;          // the daemons and sockets below
    std::vector<MHD_Daemon*> m_daemons;  // the last one per address listen unless stopped
    std::vector<int> m_sockets;          // closed only after their daemon stopped
    bool m_listening = false;

    std::atomic<uint64_t> m_answered{0};
    std::atomic<int64_t> m_exitAt{-1};
    std::atomic<uint64_t> m_begun{0};      // requests of the page, as they arrive
    std::atomic<int64_t> m_lastBegun{-1};  // the last of them that exit-after allows
};

}  // namespace controller
