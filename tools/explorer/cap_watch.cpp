/*
 * Keeps the set of watched path and feature pairs and derives from it, on each change, which hosts
 * share a server and whether they exceed the cap. A server's entry in m_told silences further
 * warnings until an unwatch brings it back within the cap.
 */
#include "cap_watch.h"

namespace sorvik::explorer {

std::string CCapWatch::ServerOfPath(const std::string& path) const {
    return common::ServerOf(common::HostOfPath(path), m_cap.port);
}

std::vector<std::string> CCapWatch::HostsOnServerOf(const std::string& path) const {
    const std::string server = ServerOfPath(path);
    std::set<std::string> paths;
    // Several features watched on one path count once, as the set keeps each path a single time.
    for (const auto& [watched, feature] : m_watches) {
        if (ServerOfPath(watched) == server)
            paths.insert(watched);
    }
    std::vector<std::string> hosts;
    for (const std::string& p : paths)
        hosts.push_back(common::HostOfPath(p));
    return hosts;
}

std::optional<std::string> CCapWatch::Watched(const std::string& path, const std::string& feature) {
    const std::lock_guard lock(m_mutex);
    m_watches.insert({path, feature});
    const std::vector<std::string> warnings = common::CapWarnings(HostsOnServerOf(path), m_cap);
    // The server is marked as told only when there is a warning, since the insert is skipped
    // otherwise.
    if (warnings.empty() || !m_told.insert(ServerOfPath(path)).second)
        return std::nullopt;
    return warnings.front();
}

void CCapWatch::Unwatched(const std::string& path, const std::string& feature) {
    const std::lock_guard lock(m_mutex);
    m_watches.erase({path, feature});
    if (common::CapWarnings(HostsOnServerOf(path), m_cap).empty())
        m_told.erase(ServerOfPath(path));
}

}  // namespace sorvik::explorer
