// The explorer's watched controllers counted per server against the component's connection cap
// (see tools/common/connection_cap.h): the watch that takes a server past the cap is told once,
// and again only after the server was back within it.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/connection_cap.h"

namespace sorvik::explorer {

class CCapWatch {
  public:
    explicit CCapWatch(common::CConnectionCap cap) : m_cap(cap) {}

    // The warning when this watch takes its controller's server past the cap.
    std::optional<std::string> Watched(const std::string& path, const std::string& feature);
    void Unwatched(const std::string& path, const std::string& feature);

  private:
    // The watched controllers' hosts on the server of path; m_mutex held.
    std::vector<std::string> HostsOnServerOf(const std::string& path) const;
    std::string ServerOfPath(const std::string& path) const;

    const common::CConnectionCap m_cap;
    std::mutex m_mutex;
    std::set<std::pair<std::string, std::string>> m_watches;  // path, feature
    std::set<std::string> m_told;                             // servers past the cap
};

}  // namespace sorvik::explorer
