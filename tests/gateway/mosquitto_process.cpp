/*
 * Runs a mosquitto broker as a child process for the tests. The constructor chooses the port,
 * makes the folder and writes the configuration, calling mosquitto_passwd and openssl where the
 * mode needs them. A failure there is only kept in m_error, and Start() then refuses to launch.
 * Port and configuration belong to the object and not to one launch, so Stop() followed by Start()
 * brings the broker back at the same address with its stored state.
 */
#include "mosquitto_process.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace sorvik::test {

CMosquittoProcess::CMosquittoProcess(const std::string& dir, EBrokerMode mode)
    : m_dir(dir), m_mode(mode), m_port(FreePort()) {
    std::filesystem::create_directories(dir);
    WriteConfig();
}

std::string CMosquittoProcess::Uri() const {
    return std::string(m_mode == EBrokerMode::kTls ? "ssl" : "tcp") +
           "://127.0.0.1:" + std::to_string(m_port);
}

void CMosquittoProcess::WriteConfig() {
    std::ofstream conf(m_dir + "/mosquitto.conf");
    conf << "listener " << m_port << " 127.0.0.1\n"
         << "persistence true\npersistence_location " << m_dir
         << "/\n"
         // Sparkplug B births and data go at QoS 0; a host away for a restart still gets them.
         << "queue_qos0_messages true\n"
         << "log_dest stderr\n";
    // As root it would drop to its own user, who cannot read the test's private folder.
    if (geteuid() == 0)
        conf << "user root\n";
    if (m_mode == EBrokerMode::kPlain) {
        conf << "allow_anonymous true\n";
        return;
    }
    conf << "allow_anonymous false\npassword_file " << m_dir << "/passwords\n";
    if (RunToEnd({"/usr/bin/mosquitto_passwd", "-b", "-c", m_dir + "/passwords", kBrokerUser,
                  kBrokerPassword},
                 m_dir + "/setup.log") != 0) {
        m_error = "mosquitto_passwd failed";
    }
    if (m_mode != EBrokerMode::kTls)
        return;
    // Set only in TLS mode, so CaFile() is empty for the other two.
    m_caFile = m_dir + "/cert.pem";
    // A self-signed certificate for 127.0.0.1 is its own CA.
    if (RunToEnd({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                  "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                  m_dir + "/key.pem", "-out", m_caFile},
                 m_dir + "/setup.log") != 0) {
        m_error = "openssl could not make a certificate";
    }
    conf << "certfile " << m_caFile << "\nkeyfile " << m_dir << "/key.pem\n";
}

bool CMosquittoProcess::Start() {
    if (!m_error.empty())
        return false;
    m_process = CChildProcess({"/usr/sbin/mosquitto", "-c", m_dir + "/mosquitto.conf"},
                              m_dir + "/mosquitto.log");
    // Success is reported only once the port accepts connections, so a client may connect as soon
    // as Start() returns true. The log is read into the error before the process is killed, and
    // because the error stays set, a later Start() on this object returns false.
    if (!WaitForListener(m_port, std::chrono::seconds(5))) {
        m_error = "mosquitto did not listen on " + std::to_string(m_port) + ": " + Log();
        m_process.Kill();
        return false;
    }
    return true;
}

}  // namespace sorvik::test
