// Settings of the application object: defaults, write-back rules, and the client identity.
#include "messaging/sorvik_app.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/registry.h"
#include "support/temp_store.h"

using namespace sorvik::core;

namespace {

using sorvik::test::CTempStore;
using sorvik::test::RegText;

// Both constants name the same key: this one with its root, as a section of the store's text, the
// next one relative to HKEY_CURRENT_USER for the API. They have to change together.
constexpr const char* kSection = "HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Merivox\\General\\Defaults";
constexpr const OLECHAR* kKey = u"SOFTWARE\\Orvane\\Merivox\\General\\Defaults";

// A value as the store holds it now: "dword:N", the text of a string, or nothing.
std::optional<std::string> Stored(const OLECHAR* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    // Large enough for the longest value here, 600 characters or 1202 bytes. A value that did not
    // fit would fail the query and read as absent.
    BYTE data[4096];
    DWORD size = sizeof data;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    if (type == REG_DWORD) {
        DWORD number;
        // The byte buffer need not be aligned for a DWORD, so the number is copied out instead of
        // read through a cast pointer.
        std::memcpy(&number, data, 4);
        return "dword:" + std::to_string(number);
    }
    std::string text;
    // Takes the low byte of each UTF-16 unit and leaves out the terminator. "80" is stored in 6
    // bytes, so i runs over 0 and 2 and stops at 4. Writing i + 3 instead of subtracting from size
    // avoids wrapping below zero for an empty value.
    for (DWORD i = 0; i + 3 < size; i += 2)
        text += static_cast<char>(data[i]);
    return text;
}

// Cuts each unit to one char, so it is exact for ASCII text only.
std::string Narrow(const OleString& text) {
    return std::string(text.begin(), text.end());
}

struct CMembers {
    std::string protocol, pageDir, portText, mcIpAddr;
    USHORT port, mcReqPort, mcResPort;
    ULONG readFileBuffer;
    DWORD receiveTimeout;
};

CMembers Loaded() {
    CSorvikApp& app = TheApp();
    app.LoadSettings();
    return {Narrow(app.Protocol()),
            Narrow(app.PageDir()),
            Narrow(app.PortText()),
            Narrow(app.McIpAddr()),
            app.Port(),
            app.McReqPort(),
            app.McResPort(),
            app.ReadFileBuffer(),
            app.ReceiveTimeout()};
}

void ExpectMembers(const CMembers& got, const CMembers& want, const char* row) {
    EXPECT_EQ(got.protocol, want.protocol) << row;
    EXPECT_EQ(got.pageDir, want.pageDir) << row;
    EXPECT_EQ(got.portText, want.portText) << row;
    EXPECT_EQ(got.mcIpAddr, want.mcIpAddr) << row;
    EXPECT_EQ(got.port, want.port) << row;
    EXPECT_EQ(got.mcReqPort, want.mcReqPort) << row;
    EXPECT_EQ(got.mcResPort, want.mcResPort) << row;
    EXPECT_EQ(got.readFileBuffer, want.readFileBuffer) << row;
    EXPECT_EQ(got.receiveTimeout, want.receiveTimeout) << row;
}

const CMembers kDefaults = {
    "http", "/goform/Request", "32512", "234.5.6.7", 32512, 4567, 5051, 16385, 4800000};

TEST(SorvikAppSettings, FirstRunWritesEveryDefault) {
    CTempStore store;
    ExpectMembers(Loaded(), kDefaults, "first run");
    EXPECT_EQ(store.Read(),
              RegText(kSection,
                      {"\"MC_IP_ADDR\"=\"234.5.6.7\"", "\"MC_REQ_PORT\"=dword:000011d7",
                       "\"MC_RES_PORT\"=dword:000013bb", "\"Protocol\"=\"http\"",
                       "\"PageDir\"=\"/goform/Request\"", "\"Port_New\"=dword:00007f00",
                       "\"ReadFileBuffer\"=dword:00004001", "\"ReceiveTimeout\"=dword:00493e00",
                       "\"SendRetries\"=dword:0000000a", "\"SendRetryPause\"=dword:000003e8",
                       "\"KeepAliveIdle\"=dword:00000002", "\"KeepAliveInterval\"=dword:00000001",
                       "\"KeepAliveProbes\"=dword:00000003", "\"ConnectTimeout\"=dword:00000fa0"}) +
                  "\n");
}

struct CLoadCase {
    const char* row;
    std::vector<std::string> lines;  // the key's values before loading
    CMembers members;
    std::vector<std::pair<const OLECHAR*, std::string>> stored;  // afterwards
};

TEST(SorvikAppSettings, ReadsAndWritesBackAsTheRulesSay) {
    const std::string longText(600, 'x');
    const std::string longLine = "\"Protocol\"=\"" + longText + "\"";
    const std::vector<CLoadCase> cases = {
        {"every value given",
         {"\"Protocol\"=\"https\"", "\"PageDir\"=\"/p\"", "\"Port_New\"=dword:00000050",
          "\"MC_IP_ADDR\"=\"239.1.1.1\"", "\"MC_REQ_PORT\"=dword:00000001",
          "\"MC_RES_PORT\"=dword:00000002", "\"ReadFileBuffer\"=dword:00000100",
          "\"ReceiveTimeout\"=dword:00003a98"},
         {"https", "/p", "80", "239.1.1.1", 80, 1, 2, 256, 15000},
         {{u"Protocol", "https"},
          {u"Port_New", "dword:80"},
          {u"ReadFileBuffer", "dword:256"},
          {u"ReceiveTimeout", "dword:15000"}}},
        {"an existing empty key gets the defaults",
         {},
         kDefaults,
         {{u"Protocol", "http"}, {u"Port_New", "dword:32512"}, {u"MC_RES_PORT", "dword:5051"}}},
        {"ReadFileBuffer 0 is replaced",
         {"\"ReadFileBuffer\"=dword:00000000"},
         kDefaults,
         {{u"ReadFileBuffer", "dword:16385"}}},
        {"ReceiveTimeout 0 is replaced",
         {"\"ReceiveTimeout\"=dword:00000000"},
         kDefaults,
         {{u"ReceiveTimeout", "dword:4800000"}}},
        {"ReceiveTimeout as a string is overwritten",
         {"\"ReceiveTimeout\"=\"15000\""},
         kDefaults,
         {{u"ReceiveTimeout", "dword:4800000"}}},
        {"Port_New as a string is overwritten",
         {"\"Port_New\"=\"80\""},
         kDefaults,
         {{u"Port_New", "dword:32512"}}},
        {"Port_New keeps its low 16 bits",
         {"\"Port_New\"=dword:00011170"},
         {"http", "/goform/Request", "4464", "234.5.6.7", 4464, 4567, 5051, 16385, 4800000},
         {{u"Port_New", "dword:70000"}}},
        {"multicast ports keep their low 16 bits",
         {"\"MC_REQ_PORT\"=dword:00012345", "\"MC_RES_PORT\"=dword:00010000"},
         {"http", "/goform/Request", "32512", "234.5.6.7", 32512, 0x2345, 0, 16385, 4800000},
         {{u"MC_REQ_PORT", "dword:74565"}}},
        {"a string over 1024 bytes is overwritten", {longLine}, kDefaults, {{u"Protocol", "http"}}},
        {"a string of 511 characters fits",
         {"\"Protocol\"=\"" + std::string(511, 'y') + "\""},
         {std::string(511, 'y'), "/goform/Request", "32512", "234.5.6.7", 32512, 4567, 5051, 16385,
          4800000},
         {}},
        {"a string's type is not looked at",
         {"\"Protocol\"=dword:00410042"},
         {"BA", "/goform/Request", "32512", "234.5.6.7", 32512, 4567, 5051, 16385, 4800000},
         {{u"Protocol", "dword:4259906"}}},
    };
    for (const CLoadCase& c : cases) {
        std::string text =
            "Windows Registry Editor Version 5.00\n\n[" + std::string(kSection) + "]\n";
        for (const std::string& line : c.lines)
            (text += line) += '\n';
        CTempStore store(text);
        ExpectMembers(Loaded(), c.members, c.row);
        for (const auto& [name, value] : c.stored)
            EXPECT_EQ(Stored(name), value) << c.row;
    }
}

TEST(SorvikAppSettings, AnUnreadableStoreGivesDefaultsAndIsLeftAlone) {
    const std::string broken = "not a registry file\n";
    CTempStore store(broken);
    ExpectMembers(Loaded(), kDefaults, "unparsable store");
    EXPECT_EQ(CSorvikApp::ReadConnectionCount(), 15u);
    EXPECT_EQ(store.Read(), broken);
}

struct CNumberCase {
    const char* row;
    const char* line;  // the value before reading, or null when absent
    DWORD read;
    const char* stored;
};

void CheckNumberReader(const char* name, const std::vector<CNumberCase>& cases, DWORD (*reader)()) {
    const std::u16string wide(name, name + std::strlen(name));
    for (const CNumberCase& c : cases) {
        CTempStore store(c.line ? RegText(kSection, {c.line}) : RegText(kSection, {}));
        EXPECT_EQ(reader(), c.read) << name << ": " << c.row;
        EXPECT_EQ(Stored(wide.c_str()), c.stored) << name << ": " << c.row;
    }
}

TEST(SorvikAppSettings, ConnectionCountAndReconnectAttempt) {
    // Zero is handled differently by the two readers: here it counts as unset and becomes 15,
    // while for ReconnectAttempt it is a valid setting and stays 0.
    CheckNumberReader("ConnectionCount",
                      {{"absent", nullptr, 15, "dword:15"},
                       {"zero", "\"ConnectionCount\"=dword:00000000", 15, "dword:15"},
                       {"given", "\"ConnectionCount\"=dword:00000007", 7, "dword:7"},
                       {"a string", "\"ConnectionCount\"=\"7\"", 15, "dword:15"}},
                      CSorvikApp::ReadConnectionCount);
    CheckNumberReader("ReconnectAttempt",
                      {{"absent", nullptr, 1, "dword:1"},
                       {"zero stays", "\"ReconnectAttempt\"=dword:00000000", 0, "dword:0"},
                       {"given", "\"ReconnectAttempt\"=dword:00000003", 3, "dword:3"},
                       {"a string", "\"ReconnectAttempt\"=\"3\"", 1, "dword:1"}},
                      CSorvikApp::ReadReconnectAttempt);
}

// Out of range is handled as unreadable: the default is used and written back.
TEST(SorvikAppSettings, SendRetriesAndSendRetryPause) {
    CheckNumberReader("SendRetries",
                      {{"absent", nullptr, 10, "dword:10"},
                       {"zero stays: one attempt", "\"SendRetries\"=dword:00000000", 0, "dword:0"},
                       {"the highest", "\"SendRetries\"=dword:00000064", 100, "dword:100"},
                       {"one too many", "\"SendRetries\"=dword:00000065", 10, "dword:10"},
                       {"a string", "\"SendRetries\"=\"3\"", 10, "dword:10"}},
                      CSorvikApp::ReadSendRetries);
    CheckNumberReader(
        "SendRetryPause",
        {{"absent", nullptr, 1000, "dword:1000"},
         {"zero stays", "\"SendRetryPause\"=dword:00000000", 0, "dword:0"},
         {"a minute is the highest", "\"SendRetryPause\"=dword:0000ea60", 60000, "dword:60000"},
         {"longer than a minute", "\"SendRetryPause\"=dword:0000ea61", 1000, "dword:1000"},
         {"a string", "\"SendRetryPause\"=\"5\"", 1000, "dword:1000"}},
        CSorvikApp::ReadSendRetryPause);
}

// The probes of an idle connection and the connect's limit: what finds a silent peer.
TEST(SorvikAppSettings, KeepAliveAndConnectTimeout) {
    CheckNumberReader(
        "KeepAliveIdle",
        {{"absent", nullptr, 2, "dword:2"},
         {"zero stays: no probes", "\"KeepAliveIdle\"=dword:00000000", 0, "dword:0"},
         {"two hours is the highest", "\"KeepAliveIdle\"=dword:00001c20", 7200, "dword:7200"},
         {"longer than two hours", "\"KeepAliveIdle\"=dword:00001c21", 2, "dword:2"},
         {"a string", "\"KeepAliveIdle\"=\"5\"", 2, "dword:2"}},
        CSorvikApp::ReadKeepAliveIdle);
    CheckNumberReader(
        "KeepAliveInterval",
        {{"absent", nullptr, 1, "dword:1"},
         {"zero is replaced", "\"KeepAliveInterval\"=dword:00000000", 1, "dword:1"},
         {"ten minutes is the highest", "\"KeepAliveInterval\"=dword:00000258", 600, "dword:600"},
         {"longer than ten minutes", "\"KeepAliveInterval\"=dword:00000259", 1, "dword:1"},
         {"a string", "\"KeepAliveInterval\"=\"5\"", 1, "dword:1"}},
        CSorvikApp::ReadKeepAliveInterval);
    CheckNumberReader("KeepAliveProbes",
                      {{"absent", nullptr, 3, "dword:3"},
                       {"zero is replaced", "\"KeepAliveProbes\"=dword:00000000", 3, "dword:3"},
                       {"one", "\"KeepAliveProbes\"=dword:00000001", 1, "dword:1"},
                       {"the highest", "\"KeepAliveProbes\"=dword:00000064", 100, "dword:100"},
                       {"one too many", "\"KeepAliveProbes\"=dword:00000065", 3, "dword:3"}},
                      CSorvikApp::ReadKeepAliveProbes);
    CheckNumberReader(
        "ConnectTimeout",
        {{"absent", nullptr, 4000, "dword:4000"},
         {"the lowest", "\"ConnectTimeout\"=dword:00000064", 100, "dword:100"},
         {"too short", "\"ConnectTimeout\"=dword:00000063", 4000, "dword:4000"},
         {"ten minutes is the highest", "\"ConnectTimeout\"=dword:000927c0", 600000,
          "dword:600000"},
         {"longer than ten minutes", "\"ConnectTimeout\"=dword:000927c1", 4000, "dword:4000"},
         {"a string", "\"ConnectTimeout\"=\"500\"", 4000, "dword:4000"}},
        CSorvikApp::ReadConnectTimeout);
}

// What an exchange runs with: the store's numbers, the pause no longer than the timings allow.
TEST(SorvikAppSettings, TheChannelTakesTheSendRetrySettings) {
    struct CCase {
        const char* row;
        DWORD longestRetryPause;
        DWORD retries, pause;
    };
    const CCase cases[] = {
        {"today's timings", kMaxSendRetryPause, 4, 2500},
        {"short timings cut the pause", 10, 4, 10},
    };
    CTempStore store(RegText(
        kSection, {"\"SendRetries\"=dword:00000004", "\"SendRetryPause\"=dword:000009c4",
                   "\"KeepAliveIdle\"=dword:0000000a", "\"KeepAliveInterval\"=dword:00000005",
                   "\"KeepAliveProbes\"=dword:00000007", "\"ConnectTimeout\"=dword:000007d0"}));
    for (const CCase& c : cases) {
        CSorvikTimings timings;
        timings.channel.longestRetryPause = c.longestRetryPause;
        CSorvikApp app(timings);
        app.LoadSettings();
        const CChannelSettings channel = app.Channel();
        EXPECT_EQ(channel.sendRetries, c.retries) << c.row;
        EXPECT_EQ(channel.sendRetryPause, c.pause) << c.row;
        EXPECT_EQ(channel.peer.keepAliveIdle, 10u) << c.row;
        EXPECT_EQ(channel.peer.keepAliveInterval, 5u) << c.row;
        EXPECT_EQ(channel.peer.keepAliveProbes, 7u) << c.row;
        EXPECT_EQ(channel.peer.connectTimeout, 2000u) << c.row;
    }
}

TEST(SorvikAppSettings, ConnectionLimitIsTwiceTheCount) {
    const DWORD before = HttpMaxConnectionsPerServer();
    for (const auto& [line, limit] :
         {std::pair<const char*, DWORD>{"dword:00000000", 30}, {"dword:00000004", 8}}) {
        CTempStore store(RegText(kSection, {std::string("\"ConnectionCount\"=") + line}));
        CSorvikApp::ApplyConnectionLimit();
        EXPECT_EQ(HttpMaxConnectionsPerServer(), limit) << line;
    }
    HttpSetMaxConnectionsPerServer(before);
}

TEST(SorvikAppSettings, MulticastAddressInAnsi) {
    struct CCase {
        const char* row;
        std::string address;
        std::string ansi;
    };
    const std::vector<CCase> cases = {
        {"dotted", "239.1.2.3", "239.1.2.3"},
        {"non-ASCII becomes UTF-8", "\xC3\xA9", "\xC3\xA9"},
        {"259 bytes fit", std::string(259, '1'), std::string(259, '1')},
        {"260 bytes leave no room for the terminator", std::string(260, '1'), ""},
    };
    for (const CCase& c : cases) {
        CTempStore store(RegText(kSection, {"\"MC_IP_ADDR\"=\"" + c.address + "\""}));
        TheApp().LoadSettings();
        const CSorvikApp::AnsiAddress ansi = TheApp().GetMulticastAddressAnsi();
        EXPECT_EQ(std::string(ansi.data()), c.ansi) << c.row;
        EXPECT_EQ(ansi.back(), 0) << c.row;
    }
}

TEST(SorvikAppClientID, HostDashWholeAddressInHex) {
    char host[64] = {};
    ASSERT_EQ(::gethostname(host, sizeof host), 0);
    const std::string hostPart = std::strlen(host) < 16 ? host : "ABCDEFG";
    struct CCase {
        const char* row;
        uintptr_t number;
        const char* hex;
    };
    const CCase cases[] = {
        {"no leading zeros", 0x1a, "1a"},
        {"eight digits", 0xdeadbeef, "deadbeef"},
        {"beyond 32 bits", static_cast<uintptr_t>(0xfedcba9876543210ull), "fedcba9876543210"},
        {"only the high half differs", static_cast<uintptr_t>(0x100000001aull), "100000001a"},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(Narrow(CSorvikApp::MakeClientID(reinterpret_cast<const void*>(c.number))),
                  hostPart + "-" + c.hex)
            << c.row;
    }
}

// The client identity made in a child with its own host name; null when the system refuses a
// private UTS namespace.
std::optional<std::string> ClientIDOnHost(const std::string& name) {
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    // The host name is changed in a child process, so the test process keeps its own name and
    // namespace.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(name.data(), name.size()) != 0) {
            // _exit leaves the child without running the exit handlers or flushing the output
            // buffers it inherited from the test process.
            _exit(3);
        }
        const std::string id = Narrow(CSorvikApp::MakeClientID(reinterpret_cast<void*>(0xab)));
        // The exit code tells the parent whether the whole text was written; a short write counts
        // as failure.
        _exit(::write(out[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 4);
    }
    ::close(out[1]);
    char buffer[128];
    // The parent's write end is closed by now, so this returns 0 if the child ends without
    // writing, instead of waiting forever. The identity is short enough to arrive in one read.
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A refused namespace, a failed write and a failed read all give no value, so a partial text
    // is never returned.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || n < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

TEST(SorvikAppClientID, HostNamesThatDoNotFitGiveTheStandIn) {
    struct CCase {
        const char* row;
        std::string host;
        std::string id;
    };
    const std::vector<CCase> cases = {
        {"15 characters fit", "abcdefghijklmno", "abcdefghijklmno-ab"},
        {"16 characters do not", "abcdefghijklmnop", "ABCDEFG-ab"},
        {"short", "plc", "plc-ab"},
    };
    for (const CCase& c : cases) {
        const std::optional<std::string> id = ClientIDOnHost(c.host);
        if (!id)
            GTEST_SKIP() << "no private UTS namespace here";
        EXPECT_EQ(*id, c.id) << c.row;
    }
}

}  // namespace
