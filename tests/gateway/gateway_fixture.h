// What the gateway's end-to-end tests share: a folder of the test's own, a simulator with a
// settings store that points at it, a broker, the gateway program with a config written for them,
// and a subscriber.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "child_process.h"
#include "mosquitto_process.h"
#include "subscriber.h"
#include "support/controller_process.h"
#include "support/temp_store.h"

namespace sorvik::test {

class GatewayProgram : public ::testing::Test {
  protected:
    GatewayProgram();
    ~GatewayProgram() override;

    // Starts the broker and the subscriber (on sorvik/#); fails the test when it cannot.
    void StartBroker(EBrokerMode mode = EBrokerMode::kPlain);
    // The config: gateway gw, this broker, one controller "press" watching LED (or controllers
    // given whole), broker lines and top-level lines added.
    std::string WriteConfig(const std::string& brokerLines = {}, const std::string& topLines = {},
                            const std::string& controllers = {});
    CChildProcess StartGateway(const std::string& configPath, const std::string& logName = "gw");
    // With the tests' short pauses in the module it loads, for a test that waits out the
    // component's send retries.
    CChildProcess StartGatewayWithShortPauses(const std::string& configPath);
    // The queued messages in the gateway's state folder now.
    std::uint64_t Queued() const;

    std::string m_dir;
    std::unique_ptr<CControllerProcess> m_sim;
    std::unique_ptr<CTempStore> m_store;
    std::unique_ptr<CMosquittoProcess> m_broker;
    std::unique_ptr<CSubscriber> m_sub;
};

inline constexpr const char* kBase = "sorvik/gw/press";

}  // namespace sorvik::test
