// Debian's mosquitto as a child of a test, on a free loopback port with a config of its own in a
// temporary folder: plain, with a password file, or with TLS on a certificate made for the test.
// Persistence is on, so a subscriber's session and its queued messages outlive a restart.
#pragma once

#include <cstdint>
#include <string>

#include "child_process.h"

namespace sorvik::test {

enum class EBrokerMode { kPlain, kPassword, kTls };

inline constexpr const char* kBrokerUser = "gateway";
inline constexpr const char* kBrokerPassword = "s3cret-pw";

class CMosquittoProcess {
  public:
    CMosquittoProcess(const std::string& dir, EBrokerMode mode = EBrokerMode::kPlain);

    // False, with Error() saying why, when it did not come up.
    bool Start();
    int Stop() { return m_process.Stop(); }
    void Kill() { m_process.Kill(); }

    uint16_t Port() const { return m_port; }
    std::string Uri() const;
    const std::string& CaFile() const { return m_caFile; }
    const std::string& Error() const { return m_error; }
    std::string Log() const { return m_process.Log(); }

  private:
    void WriteConfig();

    std::string m_dir;
    EBrokerMode m_mode;
    uint16_t m_port;
    std::string m_caFile;
    std::string m_error;
    CChildProcess m_process;
};

}  // namespace sorvik::test
