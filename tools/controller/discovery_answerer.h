// The discovery answerer: takes the component's 14-byte "Browse" datagram (on a multicast group
// joined on one interface, or on a unicast address for tests) and connects back over TCP to the
// datagram's source to announce its name as UTF-16LE with a closing NUL unit.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "recorder.h"

namespace controller {

struct CDiscoverySettings {
    std::string listen = "234.5.6.7";   // a multicast group, or a unicast address
    std::string interface = "0.0.0.0";  // where the group is joined
    uint16_t port = 4567;               // MC_REQ_PORT; 0 picks one
    uint16_t answerPort = 5051;         // MC_RES_PORT on the browsing host
    std::string announce;
    int repeat = 1;     // answers per datagram, one connection after another
    bool mute = false;  // connect back and say nothing until the browsing side closes
};

// Switchable at run time by the control page.
struct CDiscoveryBehaviour {
    std::atomic<int> delayMs{0};
    std::atomic<bool> silent{false};
    std::atomic<bool> closeEmpty{false};
};

class CDiscoveryAnswerer {
  public:
    CDiscoveryAnswerer(CDiscoverySettings settings, CDiscoveryBehaviour& behaviour,
                       CRecorder& recorder);
    ~CDiscoveryAnswerer();
    CDiscoveryAnswerer(const CDiscoveryAnswerer&) = delete;
    CDiscoveryAnswerer& operator=(const CDiscoveryAnswerer&) = delete;

    bool Start(std::string& error);
    void Stop();
    std::string Address() const;  // ADDR:PORT of the datagram socket

  private:
    void Run();
    void Answer(in_addr peer);
    void AnswerOnce(in_addr peer);
    void HoldMute(int fd);

    CDiscoverySettings m_settings;
    CDiscoveryBehaviour& m_behaviour;
    CRecorder& m_recorder;
    int m_socket = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace controller
