// What the broker link asks of the format it speaks: the will of each new connection, the topics
// it listens on, what opens a connection ahead of the queue, each queued message as it goes out,
// and what a clean stop says last.
#pragma once

#include <mqtt/message.h>

#include <string>
#include <vector>

#include "queue.h"

namespace sorvik::gateway {

class IBrokerFormat {
  public:
    virtual ~IBrokerFormat() = default;
    // Asked before each connection attempt.
    virtual mqtt::message Will() = 0;
    virtual std::vector<std::string> Subscriptions() const = 0;
    // Published first on a new connection, and again when the format asks to reopen.
    virtual std::vector<mqtt::message_ptr> Opening() = 0;
    // None: the message is passed over.
    virtual mqtt::message_ptr Outgoing(const CMessage& message) = 0;
    virtual mqtt::message_ptr Closing() = 0;
    // The connection was lost.
    virtual void Lost() = 0;
    // While false the queue waits, the opening too.
    virtual bool MaySend() const = 0;
};

}  // namespace sorvik::gateway
