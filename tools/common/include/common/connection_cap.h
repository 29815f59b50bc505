// The component lets a process hold 2 x ConnectionCount connections at once to one server
// (host:port), and every watched controller keeps one of them for its long poll: past that, the
// watches of one server wait for each other and their changes come late. The programs that
// watch many controllers count them per server at start and say where the cap is too low.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_key.h"

namespace sorvik::common {

inline constexpr DWORD kDefaultConnectionCount = 15;
inline constexpr DWORD kDefaultRequestPort = 32512;

// A number setting as the component reads it: only a REG_DWORD counts, and none or an
// unreadable one is its default. Zero is the default too where zeroMeansDefault.
inline DWORD ReadNumberSetting(const char16_t* name, DWORD fallback, bool zeroMeansDefault) {
    CRegistryKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Orvane\\Merivox\\General\\Defaults", 0,
                      KEY_READ, key.Put()) != ERROR_SUCCESS)
        return fallback;
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value || (zeroMeansDefault && value == 0))
        return fallback;
    return value;
}

// What the component allows at once per server, and the port every request goes to.
struct CConnectionCap {
    DWORD connectionCount = kDefaultConnectionCount;
    unsigned port = kDefaultRequestPort;

    static CConnectionCap FromSettings() {
        return {ReadNumberSetting(u"ConnectionCount", kDefaultConnectionCount, true),
                ReadNumberSetting(u"Port_New", kDefaultRequestPort, false) & 0xFFFFu};
    }
    std::uint64_t PerServer() const { return 2ull * connectionCount; }
};

// The server of a host as the component names it: [protocol://]host[:port][/page] without all
// but the host, in lower case, with the request port. An empty host is the local one.
inline std::string ServerOf(std::string host, unsigned port) {
    if (const auto scheme = host.find("://"); scheme != std::string::npos)
        host.erase(0, scheme + 3);
    host = host.substr(0, host.find_first_of(":/"));
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return (host.empty() ? "localhost" : host) + ":" + std::to_string(port);
}

// The host of a controller path (host\NAME\TYPE); a bare name is on the local host.
inline std::string HostOfPath(const std::string& path) {
    const auto slash = path.find('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// One warning per server with more watched controllers than the cap, in the servers' order. The
// value it proposes leaves a connection free for the reads and writes beside the long polls.
inline std::vector<std::string> CapWarnings(const std::vector<std::string>& watchedHosts,
                                            const CConnectionCap& cap) {
    std::map<std::string, std::uint64_t> perServer;
    for (const std::string& host : watchedHosts)
        ++perServer[ServerOf(host, cap.port)];
    std::vector<std::string> out;
    for (const auto& [server, count] : perServer) {
        if (count <= cap.PerServer())
            continue;
        out.push_back(server + ": " + std::to_string(count) +
                      " watched controllers, but the component holds at most " +
                      std::to_string(cap.PerServer()) + " connections to one server (2 x " +
                      "ConnectionCount " + std::to_string(cap.connectionCount) +
                      "); changes past that wait: raise it with `sorvik settings set " +
                      "ConnectionCount " + std::to_string(count / 2 + 1) + "`");
    }
    return out;
}

}  // namespace sorvik::common
