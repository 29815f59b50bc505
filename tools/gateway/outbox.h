// What the gateway publishes, in the shapes consumers read: values with ts, seq and source,
// statuses and write results. Everything goes through the queue, then the broker is woken.
#pragma once

#include <sorvik/client.h>

#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "broker.h"
#include "queue.h"

namespace sorvik::gateway {

enum class ESource { kInitial, kChange, kPoll };

// The number and name of a code for payloads: 0 and EFP_SUCCESS for none.
nlohmann::json CodeFields(std::error_code code);

class COutbox {
  public:
    COutbox(CQueue& queue, CBroker& broker) : m_queue(queue), m_broker(broker) {}

    void Value(const std::string& topic, const Attributes& attributes, ESource source);
    void Retained(const std::string& topic, const nlohmann::json& payload);
    void Event(const std::string& topic, const nlohmann::json& payload);
    // For what bypasses the queue.
    CBroker& Direct() { return m_broker; }

  private:
    CQueue& m_queue;
    CBroker& m_broker;
};

}  // namespace sorvik::gateway
