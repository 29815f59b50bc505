// The counters as Prometheus text on a loopback HTTP port: only 127.0.0.1 listens, since the
// counters are for the machine's own scraper or a tunnel, not for the plant network.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct MHD_Daemon;

namespace sorvik::gateway {

class CMetricsServer {
  public:
    // text makes the page at each request; throws std::runtime_error when the port is taken.
    CMetricsServer(std::uint16_t port, std::function<std::string()> text);
    ~CMetricsServer();
    CMetricsServer(const CMetricsServer&) = delete;
    CMetricsServer& operator=(const CMetricsServer&) = delete;

  private:
    std::function<std::string()> m_text;
    MHD_Daemon* m_daemon = nullptr;
};

}  // namespace sorvik::gateway
