/*
 * Sets up and tears down the processes and files that an end-to-end test of the gateway runs
 * against. The constructor brings up the simulator and its settings store; a test then calls
 * StartBroker, WriteConfig and one of the start methods, in that order, because the config needs
 * the broker's address. The broker's data, config, logs and queue share one temporary folder.
 */
#include "gateway_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "queue.h"
#include "support/short_pauses_environment.h"

namespace sorvik::test {

GatewayProgram::GatewayProgram() {
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer.
    std::string pattern = ::testing::TempDir() + "sorvik-gateway-XXXXXX";
    m_dir = mkdtemp(pattern.data());
    m_sim = std::make_unique<CControllerProcess>();
    m_store = std::make_unique<CTempStore>(
        PortSettings(m_sim->Port(), {DwordLine("ReconnectAttempt", 0)}));
}

GatewayProgram::~GatewayProgram() {
    // The subscriber was built on the broker, so it goes first, and both are gone before their
    // folder is deleted.
    m_sub.reset();
    m_broker.reset();
    std::filesystem::remove_all(m_dir);
}

void GatewayProgram::StartBroker(EBrokerMode mode) {
    m_broker = std::make_unique<CMosquittoProcess>(m_dir + "/broker", mode);
    ASSERT_TRUE(m_broker->Start()) << m_broker->Error();
    m_sub = std::make_unique<CSubscriber>(*m_broker, mode, "sorvik/#");
    ASSERT_TRUE(m_sub->Connected());
}

std::string GatewayProgram::WriteConfig(const std::string& brokerLines, const std::string& topLines,
                                        const std::string& controllers) {
    const std::string path = m_dir + "/gateway.toml";
    std::ofstream out(path);
    // TOML keys belong to the last header above them, so topLines must come before [broker] and
    // brokerLines straight after its uri.
    out << "gateway = \"gw\"\nstate_dir = \"" << m_dir << "/state\"\nmodule = \""
        << SORVIK_MODULE_PATH << "\"\n"
        << topLines << "[broker]\nuri = \"" << m_broker->Uri() << "\"\n"
        << brokerLines << "\n"
        << (controllers.empty() ? "[[controller]]\nname = \"press\"\nhost = \"127.0.0.1\"\n"
                                  "controller = \"PLC_1\"\nwatch = [\"LED\"]\n"
                                : controllers);
    return path;
}

CChildProcess GatewayProgram::StartGateway(const std::string& configPath,
                                           const std::string& logName) {
    return CChildProcess({SORVIK_GATEWAY_PATH, "--config", configPath},
                         m_dir + "/" + logName + ".log");
}

CChildProcess GatewayProgram::StartGatewayWithShortPauses(const std::string& configPath) {
    return CChildProcess({SORVIK_GATEWAY_PATH, "--config", configPath}, m_dir + "/gw.log",
                         ShortPausesEnvironment());
}

std::uint64_t GatewayProgram::Queued() const {
    // Matches the state_dir written by WriteConfig; without a shard the file name carries no
    // index.
    return gateway::CQueue(m_dir + "/state/queue.db", 1ull << 30).Queued();
}

}  // namespace sorvik::test
