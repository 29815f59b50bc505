// sorvik-explorer's HTTP side: the page and the JSON API on one address, guarded by a token
// that is made at start and given only in the printed URL. A request must name the bound
// address or localhost as its Host (a page from elsewhere that rebinds a name to us is turned
// away), and writes come only as POST with a JSON body, which a cross-site form cannot send.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "controllers.h"

struct MHD_Daemon;

namespace sorvik::explorer {

struct CServerOptions {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free one
    bool allowRemote = false;
};

// One request as the handler needs it.
struct CRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;  // the last of each name
    std::string host;
    std::string cookie;  // the token from the cookie, if any
    std::string contentType;
    std::string body;
};

struct CResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string setCookie;
    bool events = false;  // the body is the event stream, from now on
};

class CExplorerServer {
  public:
    // Throws std::runtime_error when the address cannot be bound, or is not loopback without
    // allowRemote. events are those that controllers publish; the server closes the hub at its
    // end, so that the streams end.
    CExplorerServer(CControllers& controllers, CEventHub& events, const CServerOptions& options);
    ~CExplorerServer();
    CExplorerServer(const CExplorerServer&) = delete;
    CExplorerServer& operator=(const CExplorerServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    const std::string& Token() const { return m_token; }
    // The page's address with the token: what the user opens.
    std::string Url() const;

    CResponse Handle(const CRequest& request) const;
    CEventHub& Events() const { return m_events; }

  private:
    bool HostAllowed(const std::string& host) const;
    CResponse Api(const CRequest& request) const;
    CResponse Query(const CRequest& request) const;
    CResponse Command(const CRequest& request) const;

    CControllers& m_controllers;
    CEventHub& m_events;
    std::string m_bind;
    std::string m_token;
    std::uint16_t m_port = 0;
    MHD_Daemon* m_daemon = nullptr;
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& address);

}  // namespace sorvik::explorer
