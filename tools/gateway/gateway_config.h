// The gateway's configuration, read from one TOML file. Every fault in the file is reported with
// its line and a reason, before anything connects.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvik::gateway {

class CConfigError : public std::runtime_error {
  public:
    CConfigError(int line, const std::string& reason);
    int Line() const { return m_line; }
    const std::string& Reason() const { return m_reason; }

  private:
    int m_line;
    std::string m_reason;
};

struct CTlsConfig {
    std::string caFile;
    std::string certFile;  // optional client certificate, with its key
    std::string keyFile;
    bool verifyPeer = true;
};

struct CBrokerConfig {
    std::vector<std::string> uris;  // a cluster's members, tried in turn
    std::string clientId;
    bool clientIdGiven = false;  // else it is made from the gateway id and the shard
    std::chrono::seconds keepAlive{30};
    int mqttVersion = 5;  // 3 stands for 3.1.1
    std::string username;
    std::string password;                 // resolved from the file, a variable or a file path
    std::string passwordSource = "none";  // where it came from, for --check; never the password
    std::optional<CTlsConfig> tls;
};

struct CControllerConfig {
    std::string name;    // the topic level
    std::string target;  // a controller path, or a name on host
    std::string host;    // empty: target is a path (or a name on the local host)
    std::vector<std::string> watch;
    std::map<std::string, std::chrono::seconds> poll;
    int line = 0;
};

// What the gateway publishes: its own JSON topics, or Sparkplug B as one edge node.
enum class EFormat { kJson, kSparkplug };

struct CSparkplugConfig {
    std::string group;        // the group id
    std::string node;         // the edge node id; a shard's is "{node}-{i}"
    std::string primaryHost;  // empty: publish without waiting for a host's STATE
};

struct CGatewayShard {
    unsigned index = 0;
    unsigned count = 1;
    bool Takes(const std::string& controllerName) const;
};

struct CGatewayConfig {
    std::string prefix = "sorvik";
    std::string gateway;
    std::string stateDir;
    std::string queueFile;  // in stateDir, one per shard
    std::string module;     // empty: the registered module
    std::uint64_t queueBytes = 64ull << 20;
    std::uint16_t metricsPort = 0;          // Prometheus text on 127.0.0.1; 0: none
    std::chrono::seconds metricsEvery{10};  // of the JSON counters on {prefix}/{gateway}/metrics
    CGatewayShard shard;
    // Of this gateway's own topics (status, metrics): several shards share the gateway id, so
    // each says /i after them; empty when unsharded.
    std::string suffix;
    CBrokerConfig broker;
    EFormat format = EFormat::kJson;
    CSparkplugConfig sparkplug;
    std::string sparkplugNode;                   // this shard's edge node id
    std::vector<CControllerConfig> controllers;  // all of the file's, in its order

    // Takes s, with the topic suffix and a client id of the shard's own (unless one was given).
    void SetShard(CGatewayShard s);
    // This gateway's share of the controllers.
    std::vector<CControllerConfig> Mine() const;
};

// "i/N" with 0 <= i < N; none for anything else.
std::optional<CGatewayShard> ParseShard(const std::string& text);

// Throws CConfigError; a file that cannot be read is line 0.
CGatewayConfig LoadConfig(const std::string& path);
CGatewayConfig ParseConfig(const std::string& text, const std::string& sourceName);

// What the gateway would do with the file, for --check: no password.
std::string Describe(const CGatewayConfig& config);

// FNV-1a: the same on every machine and build, so every gateway of a plant agrees on the shares.
std::uint64_t StableHash(const std::string& text);

}  // namespace sorvik::gateway
