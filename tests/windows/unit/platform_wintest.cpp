// The win32 backends where they hold rules of their own: the offline mode around an exchange,
// the time limit of a read, the connect's limit, the process-wide connection limit, ANSI text,
// the host name and events shared by name.
// Winsock's header must come first.
#include <winsock2.h>
// Then the rest of the system's.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/http.h"
#include "platform/sockets.h"
#include "platform/sync.h"

namespace {

const wchar_t kSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t kOffline[] = L"GlobalUserOffline";

// The user's offline value for one test, removed again afterwards.
class OfflineMode : public ::testing::Test {
  protected:
    // Each test starts without the value. A failed assertion here keeps the test body from running
    // with a null key.
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
        RegDeleteValueW(m_key, kOffline);
    }
    void TearDown() override {
        RegDeleteValueW(m_key, kOffline);
        RegCloseKey(m_key);
    }

    void Write(DWORD value) {
        RegSetValueExW(m_key, kOffline, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
    }
    void WriteText(const wchar_t* text) {
        // The size is in bytes and counts the terminator: L"1" takes (1 + 1) * 2 = 4 bytes, as
        // many as a DWORD, so Read can tell the two apart by the type alone.
        RegSetValueExW(m_key, kOffline, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    }
    // The DWORD stored now, or none when there is no DWORD value.
    std::optional<DWORD> Read() const {
        DWORD type = 0;
        DWORD value = 0;
        DWORD size = sizeof value;
        if (RegQueryValueExW(m_key, kOffline, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                             &size) != ERROR_SUCCESS ||
            type != REG_DWORD)
            return std::nullopt;
        return value;
    }

    HKEY m_key = nullptr;
};

TEST_F(OfflineMode, SwitchedOffAroundTheStepAndRestoredOnlyFromOne) {
    struct CRow {
        const char* name;
        std::optional<DWORD> before;
        std::optional<DWORD> during;
        std::optional<DWORD> after;
    };
    // The columns are the stored value before GoOnline, between the two calls and after
    // RestoreOffline. The last row shows that restoring depends on the value found: 2 goes to 0 as
    // 1 does, but stays there.
    const CRow rows[] = {
        {"no value: nothing written", std::nullopt, std::nullopt, std::nullopt},
        {"0 stays 0", 0, 0, 0},
        {"1 is 0 during the step and 1 again after", 1, 0, 1},
        {"2 is switched off and not restored", 2, 0, 0},
    };
    for (const CRow& row : rows) {
        RegDeleteValueW(m_key, kOffline);
        if (row.before)
            Write(*row.before);
        CHttpOfflineMode mode;
        GoOnline(mode);
        EXPECT_EQ(Read(), row.during) << row.name;
        RestoreOffline(mode);
        EXPECT_EQ(Read(), row.after) << row.name;
        EXPECT_EQ(mode.key, nullptr) << row.name;
    }
}

// The text would count as 1 if it were converted. Read finds no DWORD at the end, so neither call
// replaced the text with one.
TEST_F(OfflineMode, AValueOfAnotherTypeCountsAsZero) {
    WriteText(L"1");
    CHttpOfflineMode mode;
    GoOnline(mode);
    EXPECT_EQ(mode.saved, 0u);
    RestoreOffline(mode);
    EXPECT_EQ(Read(), std::nullopt);
}

// One connection on 127.0.0.1: reads the request, sends the response's head and then, for far
// longer than the client's limit, a byte of the body every 20 ms or nothing.
class CSlowServer {
  public:
    // Port 0 lets the system pick a free port, which getsockname then reads back for the client.
    // The socket is listening before the thread starts, so a client can connect as soon as the
    // constructor returns, even if accept has not run yet.
    CSlowServer(std::string head, bool trickle) : m_head(std::move(head)), m_trickle(trickle) {
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), length);
        listen(m_listener, 1);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Closing the listener makes a pending accept fail, so the join ends even if no client came.
    // m_stop ends the sending loop at its next round, about 20 ms later. The join must come before
    // the members go, since Serve uses them.
    ~CSlowServer() {
        m_stop = true;
        closesocket(m_listener);
        m_thread.join();
    }
    USHORT Port() const { return m_port; }

  private:
    void Serve() {
        const SOCKET client = accept(m_listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            return;
        std::string request;
        char chunk[4096];
        // The request may come in pieces, so this reads on until the blank line that ends the
        // headers; a peer that closes early ends the loop too.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request.append(chunk, n);
        }
        send(client, m_head.data(), static_cast<int>(m_head.size()), 0);
        // 1000 rounds of 20 ms make about 20 s, unless the server is stopped first or a trickled
        // byte can no longer be sent.
        for (int i = 0; i < 1000 && !m_stop; ++i) {
            if (m_trickle && send(client, "a", 1, 0) != 1)
                break;
            Sleep(20);
        }
        closesocket(client);
    }

    std::string m_head;
    bool m_trickle;
    SOCKET m_listener = INVALID_SOCKET;
    USHORT m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A limit on each receive would not catch the first row, since a byte comes every 20 ms, far
// inside the 500 ms. The second row waits for 997 bytes that do not come: 1000 announced, 3 sent.
// Both reads must fail on their total time.
TEST(HttpRead, NeitherATrickleNorSilenceStretchesAReadPastItsTime) {
    struct CRow {
        const char* name;
        std::string head;
        bool trickle;
    };
    const CRow rows[] = {
        {"a byte every 20 ms", "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n", true},
        {"a body shorter than its length, the connection kept open",
         "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nabc", false},
    };
    // The server uses Winsock directly, so it is started here, before the first socket, and
    // cleaned up after the last server is gone.
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    for (const CRow& row : rows) {
        CSlowServer server(row.head, row.trickle);
        CHttpSession* session = HttpOpenSession(L"Sorvik test", EHttpAccess::kDirect);
        CHttpConnection* connection = HttpConnect(session, L"127.0.0.1", server.Port());
        const LPCOLESTR accept[] = {L"*/*", nullptr};
        CHttpRequest* request =
            HttpCreateRequest(connection, L"POST", L"/goform/Request?", L"HTTP/1.0", L"", accept,
                              INTERNET_FLAG_NO_CACHE_WRITE);
        ASSERT_NE(request, nullptr) << row.name;
        ASSERT_EQ(HttpSend(request, L"", 0, "x", 1, 1000, CHttpPeerLimits{}), EHttpSend::kAnswered)
            << row.name;
        char buffer[32768];
        DWORD got = 0;
        // The buffer holds more than the 1000 bytes the server can trickle, so a full buffer
        // cannot end the read early.
        EXPECT_FALSE(HttpReadResponse(request, buffer, sizeof buffer, &got, 500))
            << row.name << ": the peer goes on for 20 s, the read may take 0.5 s";
        HttpClose(request);
        HttpClose(connection);
        HttpClose(session);
    }
    WSACleanup();
}

// The request pointer is itself passed as the WinINet handle. If the query fails and writes
// nothing, the result is 0.
DWORD ConnectTimeoutOf(CHttpRequest* request) {
    DWORD timeout = 0;
    DWORD size = sizeof timeout;
    InternetQueryOptionW(static_cast<HINTERNET>(request), INTERNET_OPTION_CONNECT_TIMEOUT, &timeout,
                         &size);
    return timeout;
}

// WinINet has no probes per connection; the connect's limit is all of the peer limits it takes,
// from each send's own. 0 leaves WinINet's.
TEST(HttpSend, TakesTheConnectTimeoutOfItsCall) {
    struct CRow {
        const char* name;
        DWORD connectTimeout;
        bool asGiven;
    };
    const CRow rows[] = {{"the setting's", 1234, true}, {"0 leaves WinINet's own", 0, false}};
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    for (const CRow& row : rows) {
        CSlowServer server("HTTP/1.0 200 OK\r\n\r\n", false);
        CHttpSession* session = HttpOpenSession(L"Sorvik test", EHttpAccess::kDirect);
        CHttpConnection* connection = HttpConnect(session, L"127.0.0.1", server.Port());
        const LPCOLESTR accept[] = {L"*/*", nullptr};
        CHttpRequest* request =
            HttpCreateRequest(connection, L"POST", L"/goform/Request?", L"HTTP/1.0", L"", accept,
                              INTERNET_FLAG_NO_CACHE_WRITE);
        ASSERT_NE(request, nullptr) << row.name;
        // Read before the send, so the row with 0 is compared with what the request already had,
        // not with a fixed number.
        const DWORD before = ConnectTimeoutOf(request);
        CHttpPeerLimits peer;
        peer.connectTimeout = row.connectTimeout;
        EXPECT_EQ(HttpSend(request, L"", 0, "x", 1, 1000, peer), EHttpSend::kAnswered) << row.name;
        EXPECT_EQ(ConnectTimeoutOf(request), row.asGiven ? row.connectTimeout : before) << row.name;
        HttpClose(request);
        HttpClose(connection);
        HttpClose(session);
    }
    WSACleanup();
}

// Two values are set in turn, so a default that happens to match one cannot pass both checks. The
// test leaves the limit at 4.
TEST(ConnectionLimit, AppliesToTheWholeProcess) {
    HttpSetMaxConnectionsPerServer(30);
    EXPECT_EQ(HttpMaxConnectionsPerServer(), 30u);
    HttpSetMaxConnectionsPerServer(4);
    EXPECT_EQ(HttpMaxConnectionsPerServer(), 4u);
}

TEST(AnsiText, ConvertsBothWaysWithinTheCapacity) {
    OLECHAR wide[8];
    EXPECT_EQ(AnsiToOle("host-1", 6, wide, 8), 6);
    EXPECT_EQ(std::wstring(wide, 6), L"host-1");
    // Six units do not fit in three: the result is 0, not a shortened text.
    EXPECT_EQ(AnsiToOle("host-1", 6, wide, 3), 0) << "does not fit";
    char narrow[8];
    EXPECT_EQ(OleToAnsi(L"234.5.6.7", 9, narrow, 8), 0) << "does not fit";
    // This expects an ANSI code page without U+4E2D; on one that has it, the result is not "?".
    EXPECT_EQ(OleToAnsi(L"a\x4E2D", 2, narrow, 8), 2);
    EXPECT_EQ(std::string(narrow, 2), "a?") << "a unit without an ANSI form";
}

TEST(HostName, FitsOrFails) {
    ASSERT_TRUE(SocketsStartup());
    char name[256] = {};
    EXPECT_TRUE(LocalHostName(name, sizeof name));
    EXPECT_GT(strlen(name), 0u);
    // One byte has room for the terminator alone, so a name of one character or more cannot fit.
    char tiny[1] = {'x'};
    EXPECT_FALSE(LocalHostName(tiny, sizeof tiny));
    SocketsCleanup();
}

TEST(NamedEvent, OneEventPerName) {
    CNamedEvent first("SorvikWindowsTestEvent");
    CNamedEvent second("SorvikWindowsTestEvent");
    CNamedEvent other("SorvikWindowsOtherEvent");
    // Set through the second object and waited for through the first, which shows that both open
    // one event. The other name is tested while the signal is still pending.
    second.Set();
    EXPECT_FALSE(other.Wait(0));
    EXPECT_TRUE(first.Wait(5000));
    EXPECT_FALSE(first.Wait(0)) << "auto-reset: the signal was taken";
}

}  // namespace

// A thread that is done with its code still runs the module's on its way out (thread-local
// destructors, the thread library's end): the module counts it as alive until it has ended.
TEST(ModuleThreads, AliveUntilTheThreadHasEnded) {
    ASSERT_FALSE(ModuleThreadsAlive());
    std::atomic<bool> held{false};
    std::atomic<bool> leaving{false};
    std::atomic<bool> exiting{false};
    std::thread thread([&] {
        // Made before the hold, so destroyed after it: the last of the module's code to run.
        struct CLateExit {
            std::atomic<bool>* exiting;
            ~CLateExit() {
                *exiting = true;
                // Leaves the main thread, which looks about every millisecond, time to see exiting
                // and check while this destructor still runs.
                Sleep(200);
            }
        };
        thread_local CLateExit late{&exiting};
        HoldModuleForThisThread();
        held = true;
        while (!leaving)
            Sleep(1);
    });
    while (!held)
        Sleep(1);
    EXPECT_TRUE(ModuleThreadsAlive());
    leaving = true;
    while (!exiting)
        Sleep(1);
    EXPECT_TRUE(ModuleThreadsAlive()) << "still in its thread-local destructors";
    thread.join();
    EXPECT_FALSE(ModuleThreadsAlive());
}
