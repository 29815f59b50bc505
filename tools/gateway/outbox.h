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

enum class Source { kInitial, kChange, kPoll };

// The number and name of a code for payloads: 0 and EFP_SUCCESS for none.
nlohmann::json CodeFields(std::error_code code);

class Outbox {
  public:
    Outbox(Queue& queue, Broker& broker) : m_queue(queue), m_broker(broker) {}

    void Value(const std::string& topic, const Attributes& attributes, Source source);
    void Retained(const std::string& topic, const nlohmann::json& payload);
    void Event(const std::string& topic, const nlohmann::json& payload);
    // For what bypasses the queue.
    Broker& Direct() { return m_broker; }

  private:
    Queue& m_queue;
    Broker& m_broker;
};

}  // namespace sorvik::gateway
