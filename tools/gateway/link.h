// One controller of the gateway (see link_core.h for what it does). The link owns its core and
// ends it when it goes: that returns at once, whatever the controller does.
#pragma once

#include <sorvik/client.h>

#include <memory>

#include "device_sink.h"
#include "gateway_config.h"
#include "link_core.h"
#include "mqtt_request.h"
#include "outbox.h"

namespace sorvik::gateway {

class CLink {
  public:
    // base is "{prefix}/{gateway}/{controller}". With a sink, the controller's state and values
    // go there instead of onto its topics.
    CLink(const Plc& plc, CControllerConfig config, std::string base, COutbox& outbox,
          IDeviceSink* sink = nullptr);
    ~CLink();
    CLink(const CLink&) = delete;
    CLink& operator=(const CLink&) = delete;

    // What a message on {base}/{feature}/set or /get asks.
    void Request(CMqttRequest request, CReplyTo replyTo) {
        m_core->Request(std::move(request), std::move(replyTo));
    }

    bool Connected() const { return m_core->Connected(); }
    std::uint64_t Writes() const { return m_core->Writes(); }

  private:
    const std::shared_ptr<CLinkCore> m_core;
};

}  // namespace sorvik::gateway
