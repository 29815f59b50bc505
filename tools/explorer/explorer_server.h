// sorvik-explorer's HTTP side: the page and the JSON API on one address, guarded by a token
// that is made at start and given only in the printed URL (see request_rules.h for what gets
// in). One thread serves every connection and stream; the calls into the controllers, which
// may block, run on a few workers, and their connections wait suspended meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "cap_watch.h"
#include "controllers.h"
#include "request_rules.h"
#include "streams.h"
#include "workers.h"

struct MHD_Daemon;

namespace sorvik::explorer {

struct CServerOptions {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free one
    bool allowRemote = false;
};

// The listening socket, bound before the daemon starts so that the rules know the port.
class CListenSocket {
  public:
    // Throws std::runtime_error when the address cannot be bound, or is not loopback without
    // allowRemote.
    explicit CListenSocket(const CServerOptions& options);
    ~CListenSocket();
    CListenSocket(const CListenSocket&) = delete;
    CListenSocket& operator=(const CListenSocket&) = delete;

    int Fd() const { return m_fd; }
    // The daemon closes it from now on.
    void Release() { m_fd = -1; }
    std::uint16_t Port() const { return m_port; }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

class CExplorerServer {
  public:
    // Idle or slow connections end after this.
    static constexpr unsigned kIdleSeconds = 5;
    // Connections from one address, and all of them, when the descriptors allow it.
    static constexpr unsigned kPerAddressLimit = 400;
    static constexpr unsigned kConnectionLimit = 8192;
    // Calls into the controllers at once, and waiting for a worker; past that a 503.
    static constexpr std::size_t kWorkerCount = 8;
    static constexpr std::size_t kWaitingCalls = 256;

    // Throws std::runtime_error as CListenSocket does, or when the daemon does not start.
    // events are those that controllers publish; the server closes the hub at its end, so that
    // the streams end.
    CExplorerServer(CControllers& controllers, CEventHub& events, const CServerOptions& options);
    ~CExplorerServer();
    CExplorerServer(const CExplorerServer&) = delete;
    CExplorerServer& operator=(const CExplorerServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    const std::string& Token() const { return m_rules.Token(); }
    // The page's address with the token: what the user opens.
    std::string Url() const;

    const CRequestRules& Rules() const { return m_rules; }
    CStreams& Streams() { return m_streams; }
    CWorkers& Workers() { return m_workers; }
    // The answer to a call that passed the rules; a controller's refusal is a 422.
    CResponse Execute(const CCall& call) const;

  private:
    CControllers& m_controllers;
    CEventHub& m_events;
    std::string m_bind;
    CListenSocket m_listen;
    std::uint16_t m_port;
    CRequestRules m_rules;
    CWorkers m_workers;
    CStreams m_streams;
    mutable CCapWatch m_capWatch{common::CConnectionCap::FromSettings()};
    MHD_Daemon* m_daemon = nullptr;
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& address);

// Raises this process's soft limit of open descriptors to the hard one: each connection
// holds one.
void RaiseDescriptorLimit();

}  // namespace sorvik::explorer
