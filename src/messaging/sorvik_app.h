// The application object: the process's settings, read from the registry with their defaults,
// and the client identity that every request carries.
#pragma once

#include <array>
#include <mutex>

#include "messaging/sorvik_app_settings.h"
#include "platform/http.h"
#include "platform/oleaut.h"

namespace sorvik::core {

class CSorvikApp {
  public:
    using AnsiAddress = std::array<char, 260>;

    // The pauses start with today's numbers; tests hand in short ones.
    explicit CSorvikApp(const CSorvikTimings& timings = {}) : m_timings(timings) {}
    CSorvikApp(const CSorvikApp&) = delete;
    CSorvikApp& operator=(const CSorvikApp&) = delete;

    // Re-reads the settings for the whole process (every new PLC object does).
    void LoadSettings();

    // Copies of the settings members, safe while another thread reloads them.
    OleString PageDir() const;
    USHORT Port() const;
    OleString PortText() const;
    OleString Protocol() const;
    OleString McIpAddr() const;
    USHORT McReqPort() const;
    USHORT McResPort() const;
    ULONG ReadFileBuffer() const;
    DWORD ReceiveTimeout() const;
    // The multicast group in the ANSI code page, zero-filled to its 260 bytes.
    AnsiAddress GetMulticastAddressAnsi();

    // The copies each part takes, as they stand at the call.
    CChannelSettings Channel() const;
    CAddressDefaults Address() const;
    CSorvikTimings Timings() const;
    // Reads ReconnectAttempt from the store, as each new poller thread does.
    CPollerSettings ReadPollerSettings() const;
    // Replaces the pauses for the parts that take them from now on.
    void SetTimings(const CSorvikTimings& timings);

    // The readers behind LoadSettings; each writes missing or unreadable values back with
    // their defaults.
    static void ReadHttpSettings(OleString& protocol, OleString& portText, OleString& page);
    static void ReadMulticastSettings(OleString& address, DWORD& requestPort, DWORD& responsePort);
    static DWORD ReadReadFileBuffer();
    static DWORD ReadReceiveTimeout();
    static DWORD ReadSendRetries();
    static DWORD ReadSendRetryPause();
    static DWORD ReadKeepAliveIdle();
    static DWORD ReadKeepAliveInterval();
    static DWORD ReadKeepAliveProbes();
    static DWORD ReadConnectTimeout();
    static DWORD ReadConnectionCount();
    static DWORD ReadReconnectAttempt();
    // Limits the process to twice ConnectionCount connections per HTTP/1.0 server.
    static void ApplyConnectionLimit();

    // Host name, "-", and the object's address in lower-case hexadecimal (all of its bits, so
    // that two live objects never share an identity).
    static OleString MakeClientID(const void* object);

  private:
    mutable std::mutex m_lock;  // guards the members below
    OleString m_pageDir;
    USHORT m_port = 0;
    OleString m_portText;
    OleString m_protocol;
    OleString m_mcIpAddr;
    AnsiAddress m_mcIpAddrAnsi{};
    USHORT m_mcReqPort = 0;
    USHORT m_mcResPort = 0;
    ULONG m_readFileBuffer = 0;
    DWORD m_receiveTimeout = 0;  // milliseconds
    DWORD m_sendRetries = 0;
    DWORD m_sendRetryPause = 0;  // milliseconds
    CHttpPeerLimits m_peer;
    CSorvikTimings m_timings;
};

// The one application object of the process.
CSorvikApp& TheApp();

}  // namespace sorvik::core
