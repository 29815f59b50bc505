// Settings under HKEY_CURRENT_USER\SOFTWARE\Orvane\Merivox\General\Defaults, each with a
// default that is written back when the value is missing or unreadable.
#include "messaging/sorvik_app.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "platform/hex_address.h"
#include "platform/http.h"
#include "platform/process_cleanup.h"
#include "platform/registry.h"
#include "platform/sockets.h"

namespace sorvik::core {

namespace {

constexpr const OLECHAR* kSettingsKey = OLESTR("SOFTWARE\\Orvane\\Merivox\\General\\Defaults");
constexpr DWORD kStringBytes = 1024;
constexpr int kHostBytes = 16;
constexpr const OLECHAR* kUnknownHost = OLESTR("ABCDEFG");

constexpr DWORD kDefaultPort = 32512;
constexpr DWORD kDefaultReadFileBuffer = 16385;
constexpr DWORD kDefaultConnectionCount = 15;
// 80 minutes: long enough for any controller's hold of a long poll.
constexpr DWORD kDefaultReceiveTimeout = 4800000;
constexpr DWORD kDefaultSendRetries = 10;
constexpr DWORD kDefaultSendRetryPause = 1000;
// A pulled cable is told 3 to 5 s after it happened on an idle connection; a connect gets three
// SYNs (at 0, 1 and 3 s) before it gives up, so one lost on a lossy link rarely fails it.
constexpr DWORD kDefaultKeepAliveIdle = 2;  // seconds
constexpr DWORD kDefaultKeepAliveInterval = 1;
constexpr DWORD kDefaultKeepAliveProbes = 3;
constexpr DWORD kDefaultConnectTimeout = 4000;  // milliseconds

// A store that cannot be read for lack of memory holds its values all the same: they must
// neither be replaced by their defaults nor be used as defaults, so the caller fails instead.
LSTATUS Checked(LSTATUS status) {
    if (status == ERROR_NOT_ENOUGH_MEMORY)
        throw std::bad_alloc();
    return status;
}

// One value of a group: its name, its default, and where the reader puts it.
struct CSetting {
    const OLECHAR* name;
    const OLECHAR* defaultText;  // null for a number
    DWORD defaultNumber;
    OleString* text;
    DWORD* number;
};

class CSettingsKey {
  public:
    CSettingsKey() {
        DWORD disposition = 0;
        if (Checked(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr,
                                    REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_key,
                                    &disposition)) != ERROR_SUCCESS) {
            m_key = nullptr;
        }
        m_created = disposition == REG_CREATED_NEW_KEY;
    }
    ~CSettingsKey() {
        if (m_key != nullptr)
            RegCloseKey(m_key);
    }
    CSettingsKey(const CSettingsKey&) = delete;
    CSettingsKey& operator=(const CSettingsKey&) = delete;

    bool IsOpen() const { return m_key != nullptr; }
    bool Created() const { return m_created; }

    // Only a REG_DWORD counts.
    bool ReadNumber(const OLECHAR* name, DWORD& number) const {
        DWORD type = 0, size = 0;
        if (Checked(RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size)) !=
                ERROR_SUCCESS ||
            type != REG_DWORD) {
            return false;
        }
        DWORD value = 0;
        size = sizeof value;
        if (Checked(RegQueryValueExW(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                                     &size)) != ERROR_SUCCESS) {
            return false;
        }
        number = value;
        return true;
    }

    // The type is not looked at; more than the buffer's 1024 bytes is unreadable.
    bool ReadString(const OLECHAR* name, OleString& text) const {
        DWORD size = 0;
        if (Checked(RegQueryValueExW(m_key, name, nullptr, nullptr, nullptr, &size)) !=
            ERROR_SUCCESS) {
            return false;
        }
        OLECHAR buffer[kStringBytes / sizeof(OLECHAR) + 1] = {};
        size = kStringBytes;
        if (Checked(RegQueryValueExW(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                                     &size)) != ERROR_SUCCESS) {
            return false;
        }
        text.assign(buffer);
        return true;
    }

    void WriteNumber(const OLECHAR* name, DWORD number) const {
        RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                       sizeof number);
    }

    void WriteString(const OLECHAR* name, const OLECHAR* text) const {
        const size_t bytes = (std::char_traits<OLECHAR>::length(text) + 1) * sizeof(OLECHAR);
        RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(bytes < kStringBytes ? bytes : kStringBytes));
    }

  private:
    HKEY m_key = nullptr;
    bool m_created = false;
};

bool ReadSetting(const CSettingsKey& key, const CSetting& setting) {
    return setting.text != nullptr ? key.ReadString(setting.name, *setting.text)
                                   : key.ReadNumber(setting.name, *setting.number);
}

void WriteDefault(const CSettingsKey& key, const CSetting& setting) {
    if (setting.text != nullptr) {
        key.WriteString(setting.name, setting.defaultText);
    } else {
        key.WriteNumber(setting.name, setting.defaultNumber);
    }
}

void SetDefault(const CSetting& setting) {
    if (setting.text != nullptr) {
        *setting.text = setting.defaultText;
    } else {
        *setting.number = setting.defaultNumber;
    }
}

// The pattern of every reader: defaults first; a new key gets every default written; in an
// existing key each value that cannot be read is written back with its default.
void ReadGroup(std::initializer_list<CSetting> group) {
    for (const CSetting& setting : group)
        SetDefault(setting);
    CSettingsKey key;
    if (!key.IsOpen())
        return;
    for (const CSetting& setting : group) {
        if (key.Created() || !ReadSetting(key, setting)) {
            SetDefault(setting);
            WriteDefault(key, setting);
        }
    }
}

// A number read alone; one outside lowest..highest is written back with its default, as an
// unreadable one is.
DWORD ReadInRange(const OLECHAR* name, DWORD defaultNumber, DWORD lowest, DWORD highest) {
    DWORD number = defaultNumber;
    ReadGroup({{name, nullptr, defaultNumber, nullptr, &number}});
    if (number >= lowest && number <= highest)
        return number;
    CSettingsKey key;
    if (key.IsOpen())
        key.WriteNumber(name, defaultNumber);
    return defaultNumber;
}

// A number where 0 also stands for "use the default".
DWORD ReadNonZero(const OLECHAR* name, DWORD defaultNumber) {
    return ReadInRange(name, defaultNumber, 1, UINT32_MAX);
}

OleString Decimal(DWORD number) {
    const std::string digits = std::to_string(number);
    return OleString(digits.begin(), digits.end());
}

// Leading decimal digits, as the C library reads a number; the port text is always ours.
DWORD ParseDecimal(const OleString& text) {
    DWORD number = 0;
    for (OLECHAR c : text) {
        if (c < OLESTR('0') || c > OLESTR('9'))
            break;
        number = number * 10 + static_cast<DWORD>(c - OLESTR('0'));
    }
    return number;
}

// The host name as the socket library gives it, or nothing when it cannot.
OleString HostPart() {
    if (!SocketsStartup())
        return {};
    char name[kHostBytes] = {};
    OLECHAR units[kHostBytes];
    int count = 0;
    if (LocalHostName(name, kHostBytes)) {
        count = AnsiToOle(name, static_cast<int>(std::strlen(name)), units, kHostBytes);
    }
    SocketsCleanup();
    return OleString(units, static_cast<size_t>(count));
}

}  // namespace

// A poller finishing its last poll after the end of main still reads the settings.
CSorvikApp& TheApp() {
    static CSorvikApp* const app = CProcessCleanup::Own(new CSorvikApp);
    return *app;
}

void CSorvikApp::ReadHttpSettings(OleString& protocol, OleString& portText, OleString& page) {
    DWORD port = kDefaultPort;
    ReadGroup({{OLESTR("Protocol"), OLESTR("http"), 0, &protocol, nullptr},
               {OLESTR("PageDir"), OLESTR("/goform/Request"), 0, &page, nullptr},
               {OLESTR("Port_New"), nullptr, kDefaultPort, nullptr, &port}});
    portText = Decimal(port);
}

void CSorvikApp::ReadMulticastSettings(OleString& address, DWORD& requestPort,
                                       DWORD& responsePort) {
    ReadGroup({{OLESTR("MC_IP_ADDR"), OLESTR("234.5.6.7"), 0, &address, nullptr},
               {OLESTR("MC_REQ_PORT"), nullptr, 4567, nullptr, &requestPort},
               {OLESTR("MC_RES_PORT"), nullptr, 5051, nullptr, &responsePort}});
}

DWORD CSorvikApp::ReadReadFileBuffer() {
    return ReadNonZero(OLESTR("ReadFileBuffer"), kDefaultReadFileBuffer);
}

DWORD CSorvikApp::ReadReceiveTimeout() {
    return ReadNonZero(OLESTR("ReceiveTimeout"), kDefaultReceiveTimeout);
}

// 0 retries (one attempt) and no pause are valid here.
DWORD CSorvikApp::ReadSendRetries() {
    return ReadInRange(OLESTR("SendRetries"), kDefaultSendRetries, 0, kMaxSendRetries);
}

DWORD CSorvikApp::ReadSendRetryPause() {
    return ReadInRange(OLESTR("SendRetryPause"), kDefaultSendRetryPause, 0, kMaxSendRetryPause);
}

// 0 switches the probes off.
DWORD CSorvikApp::ReadKeepAliveIdle() {
    return ReadInRange(OLESTR("KeepAliveIdle"), kDefaultKeepAliveIdle, 0, kMaxKeepAliveIdle);
}

DWORD CSorvikApp::ReadKeepAliveInterval() {
    return ReadInRange(OLESTR("KeepAliveInterval"), kDefaultKeepAliveInterval, 1,
                       kMaxKeepAliveInterval);
}

DWORD CSorvikApp::ReadKeepAliveProbes() {
    return ReadInRange(OLESTR("KeepAliveProbes"), kDefaultKeepAliveProbes, 1, kMaxKeepAliveProbes);
}

DWORD CSorvikApp::ReadConnectTimeout() {
    return ReadInRange(OLESTR("ConnectTimeout"), kDefaultConnectTimeout, kMinConnectTimeout,
                       kMaxConnectTimeout);
}

DWORD CSorvikApp::ReadConnectionCount() {
    return ReadNonZero(OLESTR("ConnectionCount"), kDefaultConnectionCount);
}

// 0 is a valid number of reconnection attempts here.
DWORD CSorvikApp::ReadReconnectAttempt() {
    DWORD attempts = 1;
    ReadGroup({{OLESTR("ReconnectAttempt"), nullptr, 1, nullptr, &attempts}});
    return attempts;
}

void CSorvikApp::ApplyConnectionLimit() {
    HttpSetMaxConnectionsPerServer(2 * ReadConnectionCount());
}

// The registry is read before the lock is taken, so readers wait only for the assignments.
void CSorvikApp::LoadSettings() {
    OleString mcIpAddr, protocol, portText, pageDir;
    DWORD mcReqPort = 0, mcResPort = 0;
    ReadMulticastSettings(mcIpAddr, mcReqPort, mcResPort);
    ReadHttpSettings(protocol, portText, pageDir);
    const DWORD readFileBuffer = ReadReadFileBuffer();
    const DWORD receiveTimeout = ReadReceiveTimeout();
    const DWORD sendRetries = ReadSendRetries();
    const DWORD sendRetryPause = ReadSendRetryPause();
    const CHttpPeerLimits peer{ReadKeepAliveIdle(), ReadKeepAliveInterval(), ReadKeepAliveProbes(),
                               ReadConnectTimeout()};
    std::lock_guard guard(m_lock);
    m_pageDir = std::move(pageDir);
    m_port = static_cast<USHORT>(ParseDecimal(portText));
    m_protocol = std::move(protocol);
    m_mcIpAddr = std::move(mcIpAddr);
    m_mcReqPort = static_cast<USHORT>(mcReqPort);
    m_mcResPort = static_cast<USHORT>(mcResPort);
    m_portText = Decimal(m_port);
    m_readFileBuffer = readFileBuffer;
    m_receiveTimeout = receiveTimeout;
    m_sendRetries = sendRetries;
    m_sendRetryPause = sendRetryPause;
    m_peer = peer;
}

OleString CSorvikApp::PageDir() const {
    std::lock_guard guard(m_lock);
    return m_pageDir;
}

USHORT CSorvikApp::Port() const {
    std::lock_guard guard(m_lock);
    return m_port;
}

OleString CSorvikApp::PortText() const {
    std::lock_guard guard(m_lock);
    return m_portText;
}

OleString CSorvikApp::Protocol() const {
    std::lock_guard guard(m_lock);
    return m_protocol;
}

OleString CSorvikApp::McIpAddr() const {
    std::lock_guard guard(m_lock);
    return m_mcIpAddr;
}

USHORT CSorvikApp::McReqPort() const {
    std::lock_guard guard(m_lock);
    return m_mcReqPort;
}

USHORT CSorvikApp::McResPort() const {
    std::lock_guard guard(m_lock);
    return m_mcResPort;
}

ULONG CSorvikApp::ReadFileBuffer() const {
    std::lock_guard guard(m_lock);
    return m_readFileBuffer;
}

DWORD CSorvikApp::ReceiveTimeout() const {
    std::lock_guard guard(m_lock);
    return m_receiveTimeout;
}

// A group that does not fit in the buffer with its terminator leaves it all zero.
CSorvikApp::AnsiAddress CSorvikApp::GetMulticastAddressAnsi() {
    std::lock_guard guard(m_lock);
    m_mcIpAddrAnsi.fill(0);
    const int length = static_cast<int>(m_mcIpAddr.size());
    const int room = static_cast<int>(m_mcIpAddrAnsi.size()) - 1;
    if (OleToAnsi(m_mcIpAddr.data(), length, m_mcIpAddrAnsi.data(), room) == 0) {
        m_mcIpAddrAnsi.fill(0);
    }
    return m_mcIpAddrAnsi;
}

CChannelSettings CSorvikApp::Channel() const {
    std::lock_guard guard(m_lock);
    const DWORD pause = std::min(m_sendRetryPause, m_timings.channel.longestRetryPause);
    return CChannelSettings{m_port, m_readFileBuffer, m_receiveTimeout, m_sendRetries,
                            pause,  m_peer,           m_timings.channel};
}

CAddressDefaults CSorvikApp::Address() const {
    std::lock_guard guard(m_lock);
    return CAddressDefaults{m_protocol, m_portText, m_pageDir};
}

CSorvikTimings CSorvikApp::Timings() const {
    std::lock_guard guard(m_lock);
    return m_timings;
}

// The store is read before the lock is taken, as in LoadSettings.
CPollerSettings CSorvikApp::ReadPollerSettings() const {
    const DWORD reconnectAttempts = ReadReconnectAttempt();
    std::lock_guard guard(m_lock);
    return CPollerSettings{reconnectAttempts, m_timings.poller};
}

void CSorvikApp::SetTimings(const CSorvikTimings& timings) {
    std::lock_guard guard(m_lock);
    m_timings = timings;
}

OleString CSorvikApp::MakeClientID(const void* object) {
    OleString text = HostPart();
    if (text.empty())
        text = kUnknownHost;
    text += OLESTR('-');
    AppendHexAddress(text, object);
    return text;
}

}  // namespace sorvik::core
