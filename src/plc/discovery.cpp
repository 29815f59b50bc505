#include "plc/discovery.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/sockets.h"

namespace sorvik::core {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// "Browse" as six UTF-16LE units and a NUL unit.
constexpr unsigned char kRequest[14] = {'B', 0, 'r', 0, 'o', 0, 'w', 0, 's', 0, 'e', 0, 0, 0};
constexpr int kTimeToLive = 64;
constexpr int kAnswerBytes = 200;

// Owns one socket; one left non-blocking is put back into blocking mode before it is closed.
class CSocket {
  public:
    explicit CSocket(SocketHandle handle) : m_handle(handle) {}
    ~CSocket() {
        if (m_nonBlocking)
            SetNonBlocking(m_handle, false);
        CloseSocket(m_handle);
    }
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    bool IsValid() const { return m_handle != kInvalidSocket; }
    SocketHandle Get() const { return m_handle; }
    bool SetBlocking(bool blocking) {
        if (!SetNonBlocking(m_handle, !blocking))
            return false;
        m_nonBlocking = !blocking;
        return true;
    }

  private:
    SocketHandle m_handle;
    bool m_nonBlocking = false;
};

// The socket library for the time of one discovery.
class CSocketLibrary {
  public:
    CSocketLibrary() : m_started(SocketsStartup()) {}
    ~CSocketLibrary() {
        if (m_started)
            SocketsCleanup();
    }
    CSocketLibrary(const CSocketLibrary&) = delete;
    CSocketLibrary& operator=(const CSocketLibrary&) = delete;

    bool IsStarted() const { return m_started; }

  private:
    bool m_started;
};

enum class EAnswerRead { kName, kSilent, kFailed };

// Milliseconds left until `end`, at most `most`.
DWORD LeftOf(Clock::time_point end, DWORD most) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, most));
}

// The first bytes that arrive on a non-blocking connection, polled until the silence limit or
// the end of the whole discovery.
EAnswerRead ReadAnswer(SocketHandle connection, const CDiscoveryWaits& waits, Clock::time_point end,
                       OleString& name) {
    unsigned char bytes[kAnswerBytes];
    const Clock::time_point giveUp = std::min(end, Clock::now() + milliseconds(waits.silenceLimit));
    for (;;) {
        const int count = ReceiveBytes(connection, bytes, kAnswerBytes);
        if (count > 0) {
            name = DecodeAnnouncedName(bytes, count);
            return EAnswerRead::kName;
        }
        if (count == 0 || !LastCallWouldBlock())
            return EAnswerRead::kFailed;
        if (Clock::now() >= giveUp)
            return EAnswerRead::kSilent;
        std::this_thread::sleep_for(milliseconds(waits.readPoll));
    }
}

// Takes one pending connection and its answer: false when the discovery has to fail.
bool TakeAnswer(CSocket& listener, const CDiscoveryWaits& waits, Clock::time_point end,
                CSafeArrayStringData& hosts, CSafeArrayStringData& addresses) {
    char peer[64] = {};
    CSocket connection(AcceptConnection(listener.Get(), peer, sizeof peer));
    if (!connection.IsValid() || !listener.SetBlocking(true) || !connection.SetBlocking(false))
        return false;
    OleString name;
    const EAnswerRead read = ReadAnswer(connection.Get(), waits, end, name);
    if (read == EAnswerRead::kName) {
        Append(hosts, name);
        Append(addresses, OleString(peer, peer + std::char_traits<char>::length(peer)));
    }
    return read != EAnswerRead::kFailed;
}

bool CollectAnswers(CSocket& listener, const CDiscoveryWaits& waits, Clock::time_point end,
                    CSafeArrayStringData& hosts, CSafeArrayStringData& addresses) {
    DWORD idle = 0;
    DWORD wait = 0;
    while (idle < waits.idleLimit && (wait = LeftOf(end, waits.connectionWait)) > 0) {
        if (!listener.SetBlocking(false))
            return false;
        const int pending = WaitReadable(listener.Get(), static_cast<int>(wait));
        if (pending < 0)
            return false;
        if (pending == 0) {
            idle += wait;
        } else if (!TakeAnswer(listener, waits, end, hosts, addresses)) {
            return false;
        }
    }
    return true;
}

bool RunDiscovery(const CDiscoveryTarget& target, const CDiscoveryWaits& waits,
                  CSafeArrayStringData& hosts, CSafeArrayStringData& addresses) {
    const CSocketLibrary library;
    if (!library.IsStarted())
        return false;
    CSocket sender(OpenDatagramSocket());
    if (!sender.IsValid() || !SetMulticastTtl(sender.Get(), kTimeToLive))
        return false;
    CSocket listener(OpenListener(target.answerPort));
    if (!listener.IsValid() || !SendDatagram(sender.Get(), target.groupAddress, target.requestPort,
                                             kRequest, sizeof kRequest))
        return false;
    const Clock::time_point end = Clock::now() + milliseconds(waits.totalLimit);
    std::this_thread::sleep_for(milliseconds(LeftOf(end, waits.firstWait)));
    return CollectAnswers(listener, waits, end, hosts, addresses);
}

}  // namespace

OleString DecodeAnnouncedName(const unsigned char* bytes, int count) {
    OleString name;
    for (int i = 0; i < count; i += 2) {
        const unsigned high = i + 1 < count ? bytes[i + 1] : 0u;
        const auto unit = static_cast<OLECHAR>(bytes[i] | high << 8);
        if (unit == 0)
            break;
        name.push_back(unit);
    }
    return name;
}

bool DiscoverControllers(const CDiscoveryTarget& target, const CDiscoveryWaits& waits,
                         CSafeArrayStringData& hosts, CSafeArrayStringData& addresses) {
    hosts.Destroy();
    addresses.Destroy();
    if (RunDiscovery(target, waits, hosts, addresses))
        return true;
    // What arrived before the failure is not used.
    hosts.Destroy();
    addresses.Destroy();
    return false;
}

}  // namespace sorvik::core
