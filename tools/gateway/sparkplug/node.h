// One Sparkplug B edge node: its bdSeq and seq, the aliases of its devices' metrics, their last
// values, and the births, deaths, data and commands made from them. Each controller is a device
// and each attribute of a watched or polled feature a metric "Feature/Attribute".
//
// Messages made as controllers report go to the node's enqueue function, in the order they were
// made; their seq is set only when they are sent (Sequenced), so what was queued while the broker
// was away follows the births of the new connection without a gap. Thread-safe.
#pragma once

#include <sorvik/client.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "payload.h"
#include "topic.h"

namespace sorvik::gateway::sparkplug {

// Where a device tells that a write it was sent was refused, and why.
inline constexpr const char* kRefusedWrite = "Sorvik/Refused Write";
inline constexpr const char* kRebirth = "Node Control/Rebirth";
inline constexpr const char* kBdSeq = "bdSeq";

struct COutgoing {
    std::string topic;
    std::string payload;
};

// What one command asks: a rebirth, or writes to one device's features.
struct CCommand {
    bool rebirth = false;
    std::string device;
    std::map<std::string, Attributes> writes;  // by feature
    std::vector<std::string> refused;          // metrics that name nothing writable, with why
};

class CNode {
  public:
    using Enqueue = std::function<void(COutgoing message)>;

    CNode(std::string group, std::string node, Enqueue enqueue);

    // The NDEATH to register as the next connection's will: it takes a new bdSeq once the last
    // one was born, and that connection's births carry it.
    COutgoing NextDeath();
    // The NDEATH of this connection, for a clean stop.
    COutgoing Death() const;
    // The NBIRTH (seq 0) and the DBIRTH of every device that has one, for the start of a
    // connection or a rebirth.
    std::vector<COutgoing> Births();
    // A queued payload with this connection's next seq; none when it is no payload of ours.
    std::optional<std::string> Sequenced(std::string_view payload);

    // A controller connected; its DBIRTH goes once every feature has reported (a first value
    // may come just before the connection is told).
    void Online(const std::string& device, const std::vector<std::string>& features);
    // A feature that will not report (its watch or read failed) holds up no birth.
    void Unavailable(const std::string& device, const std::string& feature);
    void Lost(const std::string& device);
    void Value(const std::string& device, const std::string& feature, const Attributes& attributes);
    void Refused(const std::string& device, const std::string& what);

    // NCMD and DCMD topics of this node.
    std::vector<std::string> CommandFilters() const;
    // None for a topic or payload that is no command to this node.
    std::optional<CCommand> Command(std::string_view topic, std::string_view payload) const;

  private:
    struct CDevice {
        bool online = false;
        bool born = false;
        std::set<std::string> awaited;  // features whose first value is still to come
        std::set<std::string> fresh;    // features that reported since the device was lost
        std::map<std::string, std::string> values;  // by metric name
    };

    std::uint64_t AliasLocked(const std::string& device, const std::string& metric);
    COutgoing DeathLocked() const;
    COutgoing BirthLocked(const std::string& name, const CDevice& device) const;
    void DataLocked(const std::string& name, const std::vector<std::string>& metrics,
                    const CDevice& device);
    void BirthIfDueLocked(const std::string& name, CDevice& device);
    void WriteLocked(CCommand& command, const CCommandMetric& metric) const;
    std::string Topic(EKind kind, const std::string& device = {}) const;

    const std::string m_group;
    const std::string m_node;
    Enqueue m_enqueue;
    mutable std::mutex m_mutex;
    std::uint64_t m_bdSeq = 0;
    bool m_bornSinceWill = false;  // a birth went out with the will's bdSeq
    std::uint64_t m_seq = 0;       // the last one sent
    std::map<std::pair<std::string, std::string>, std::uint64_t> m_aliases;  // device, metric
    std::map<std::uint64_t, std::pair<std::string, std::string>> m_byAlias;
    std::map<std::string, CDevice> m_devices;
};

}  // namespace sorvik::gateway::sparkplug
