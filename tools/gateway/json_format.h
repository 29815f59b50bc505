// The gateway's own JSON topics under {prefix}/{gateway}: its status "online" while connected and
// "offline" as its will and on a clean stop, requests on {controller}/{feature}/set and /get.
#pragma once

#include "broker_format.h"
#include "gateway_config.h"

namespace sorvik::gateway {

class CJsonFormat : public IBrokerFormat {
  public:
    explicit CJsonFormat(const CGatewayConfig& config);

    mqtt::message Will() override;
    std::vector<std::string> Subscriptions() const override;
    std::vector<mqtt::message_ptr> Opening() override;
    mqtt::message_ptr Outgoing(const CMessage& message) override;
    mqtt::message_ptr Closing() override;
    void Lost() override {}
    bool MaySend() const override { return true; }

  private:
    std::string m_base;
    std::string m_statusTopic;
};

}  // namespace sorvik::gateway
