// A Sparkplug B host of the tests' own: everything under spBv1.0/ in arrival order, each payload
// decoded by Debian's Python protocol buffers (tests/gateway/sparkplug_decode.py, one process
// kept for the host's life), never by the gateway's own decoder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "subscriber.h"

namespace sorvik::test {

struct CSparkplugMessage {
    size_t index = 0;  // in arrival order
    std::string topic;
    std::string kind;        // NBIRTH, DDATA, STATE ...
    std::string device;      // empty for the node's own kinds
    nlohmann::json payload;  // decoded; {"error": ...} when it did not parse; STATE's JSON

    // The metric called name, or none.
    std::optional<nlohmann::json> Metric(const std::string& name) const;
    // The metric with alias, or none.
    std::optional<nlohmann::json> Alias(std::uint64_t alias) const;
};

class CPayloadDecoder {
  public:
    CPayloadDecoder();
    ~CPayloadDecoder();
    CPayloadDecoder(const CPayloadDecoder&) = delete;
    CPayloadDecoder& operator=(const CPayloadDecoder&) = delete;
    nlohmann::json Decode(const std::string& bytes);

  private:
    pid_t m_pid = -1;
    FILE* m_in = nullptr;   // the decoder's stdin
    FILE* m_out = nullptr;  // its stdout
};

class CSparkplugHost {
  public:
    explicit CSparkplugHost(const CMosquittoProcess& broker);

    bool Connected() const { return m_sub.Connected(); }
    void Publish(const std::string& topic, const std::string& payload) {
        m_sub.Publish(topic, payload);
    }
    // The first message from index `from` on that test accepts, waiting up to bound.
    std::optional<CSparkplugMessage> WaitFor(
        const std::function<bool(const CSparkplugMessage&)>& test,
        std::chrono::milliseconds bound = std::chrono::seconds(20), size_t from = 0);
    std::optional<CSparkplugMessage> WaitForKind(const std::string& kind, size_t from = 0);
    std::vector<CSparkplugMessage> All();
    size_t Count() const { return m_sub.All().size(); }

  private:
    CSparkplugMessage Decoded(const std::vector<CReceived>& all, size_t index);

    CSubscriber m_sub;
    CPayloadDecoder m_decoder;
    std::map<size_t, CSparkplugMessage> m_decoded;
};

// Every seq of the node's messages in arrival order: 0 at each NBIRTH, each next one up by one,
// 255 followed by 0. Deaths carry none; commands are the host's. Empty when they all do; else what
// went wrong.
std::string SeqFault(const std::vector<CSparkplugMessage>& all);

}  // namespace sorvik::test
