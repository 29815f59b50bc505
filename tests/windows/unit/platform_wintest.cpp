// The win32 backends where they hold rules of their own: the offline mode around an exchange,
// the process-wide connection limit, ANSI text, the host name and events shared by name.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/http.h"
#include "platform/sockets.h"
#include "platform/sync.h"

namespace {

const wchar_t kSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t kOffline[] = L"GlobalUserOffline";

// The user's offline value for one test, removed again afterwards.
class OfflineMode : public ::testing::Test {
  protected:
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
    struct Row {
        const char* name;
        std::optional<DWORD> before;
        std::optional<DWORD> during;
        std::optional<DWORD> after;
    };
    const Row rows[] = {
        {"no value: nothing written", std::nullopt, std::nullopt, std::nullopt},
        {"0 stays 0", 0, 0, 0},
        {"1 is 0 during the step and 1 again after", 1, 0, 1},
        {"2 is switched off and not restored", 2, 0, 0},
    };
    for (const Row& row : rows) {
        RegDeleteValueW(m_key, kOffline);
        if (row.before)
            Write(*row.before);
        HttpOfflineMode mode;
        GoOnline(mode);
        EXPECT_EQ(Read(), row.during) << row.name;
        RestoreOffline(mode);
        EXPECT_EQ(Read(), row.after) << row.name;
        EXPECT_EQ(mode.key, nullptr) << row.name;
    }
}

TEST_F(OfflineMode, AValueOfAnotherTypeCountsAsZero) {
    WriteText(L"1");
    HttpOfflineMode mode;
    GoOnline(mode);
    EXPECT_EQ(mode.saved, 0u);
    RestoreOffline(mode);
    EXPECT_EQ(Read(), std::nullopt);
}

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
    EXPECT_EQ(AnsiToOle("host-1", 6, wide, 3), 0) << "does not fit";
    char narrow[8];
    EXPECT_EQ(OleToAnsi(L"234.5.6.7", 9, narrow, 8), 0) << "does not fit";
    EXPECT_EQ(OleToAnsi(L"a\x4E2D", 2, narrow, 8), 2);
    EXPECT_EQ(std::string(narrow, 2), "a?") << "a unit without an ANSI form";
}

TEST(HostName, FitsOrFails) {
    ASSERT_TRUE(SocketsStartup());
    char name[256] = {};
    EXPECT_TRUE(LocalHostName(name, sizeof name));
    EXPECT_GT(strlen(name), 0u);
    char tiny[1] = {'x'};
    EXPECT_FALSE(LocalHostName(tiny, sizeof tiny));
    SocketsCleanup();
}

TEST(NamedEvent, OneEventPerName) {
    CNamedEvent first("SorvikWindowsTestEvent");
    CNamedEvent second("SorvikWindowsTestEvent");
    CNamedEvent other("SorvikWindowsOtherEvent");
    second.Set();
    EXPECT_FALSE(other.Wait(0));
    EXPECT_TRUE(first.Wait(5000));
    EXPECT_FALSE(first.Wait(0)) << "auto-reset: the signal was taken";
}

}  // namespace
