// Puts a folder on the system PATH or takes it off again, for setup and the uninstaller: an NSIS
// string ends at 1,024 characters, and many a PATH is longer. The value keeps its type
// (REG_EXPAND_SZ or REG_SZ) and every other entry as it was, separators included; the folder is
// there once at most. Programs started afterwards are told that the environment changed.
//   path_entry add|remove FOLDER
// Exits 0 when the PATH is as asked (changed, or already so), otherwise with the Windows error
// code and the PATH left as it was.
#include <windows.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr wchar_t kEnvironmentKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr wchar_t kPathName[] = L"Path";
constexpr UINT kBroadcastTimeoutMs = 5000;

struct CPathValue {
    std::wstring text;
    DWORD type = REG_EXPAND_SZ;  // what a PATH that is not there yet becomes
};

class CEnvironmentKey {
  public:
    CEnvironmentKey() {
        m_status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0,
                                 KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &m_key);
    }
    ~CEnvironmentKey() {
        if (m_status == ERROR_SUCCESS)
            RegCloseKey(m_key);
    }
    CEnvironmentKey(const CEnvironmentKey&) = delete;
    CEnvironmentKey& operator=(const CEnvironmentKey&) = delete;

    LONG Status() const { return m_status; }

    // The value as stored, whatever its length (one that grows between the two reads is read
    // again); a PATH that is not there leaves the value as it was given.
    LONG Read(CPathValue& value) const {
        for (;;) {
            DWORD type = 0;
            DWORD size = 0;
            LONG status = RegQueryValueExW(m_key, kPathName, nullptr, &type, nullptr, &size);
            if (status == ERROR_FILE_NOT_FOUND)
                return ERROR_SUCCESS;
            if (status != ERROR_SUCCESS)
                return status;
            std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
            size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
            status = RegQueryValueExW(m_key, kPathName, nullptr, &type,
                                      reinterpret_cast<BYTE*>(text.data()), &size);
            if (status == ERROR_MORE_DATA)
                continue;
            if (status != ERROR_SUCCESS)
                return status;
            if (type != REG_SZ && type != REG_EXPAND_SZ)
                return ERROR_INVALID_DATATYPE;
            text.resize(size / sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0')
                text.pop_back();
            value = {text, type};
            return ERROR_SUCCESS;
        }
    }

    LONG Write(const CPathValue& value) const {
        const auto size = static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t));
        return RegSetValueExW(m_key, kPathName, 0, value.type,
                              reinterpret_cast<const BYTE*>(value.text.c_str()), size);
    }

  private:
    HKEY m_key = nullptr;
    LONG m_status = ERROR_SUCCESS;
};

std::vector<std::wstring> SplitEntries(const std::wstring& text) {
    std::vector<std::wstring> entries;
    size_t start = 0;
    for (size_t end = text.find(L';'); end != std::wstring::npos; end = text.find(L';', start)) {
        entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    entries.push_back(text.substr(start));
    return entries;
}

std::wstring JoinEntries(const std::vector<std::wstring>& entries) {
    std::wstring text;
    for (size_t i = 0; i < entries.size(); ++i)
        text += (i == 0 ? L"" : L";") + entries[i];
    return text;
}

// An entry as the shell reads it: variables expanded, without a trailing backslash.
std::wstring Expanded(const std::wstring& entry) {
    const DWORD size = ExpandEnvironmentStringsW(entry.c_str(), nullptr, 0);
    std::wstring expanded(size, L'\0');
    if (size == 0 || ExpandEnvironmentStringsW(entry.c_str(), expanded.data(), size) != size)
        expanded = entry;
    else
        expanded.pop_back();  // the terminator
    while (!expanded.empty() && expanded.back() == L'\\')
        expanded.pop_back();
    return expanded;
}

bool SameFolder(const std::wstring& entry, const std::wstring& folder) {
    const std::wstring a = Expanded(entry);
    const std::wstring b = Expanded(folder);
    return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Each returns whether the text changed.
bool AddEntry(std::wstring& text, const std::wstring& folder) {
    for (const auto& entry : SplitEntries(text))
        if (SameFolder(entry, folder))
            return false;
    text += (text.empty() ? L"" : L";") + folder;
    return true;
}

bool RemoveEntry(std::wstring& text, const std::wstring& folder) {
    const std::vector<std::wstring> entries = SplitEntries(text);
    std::vector<std::wstring> kept;
    for (const auto& entry : entries)
        if (!SameFolder(entry, folder))
            kept.push_back(entry);
    if (kept.size() == entries.size())
        return false;
    text = JoinEntries(kept);
    return true;
}

int EditPath(std::wstring_view action, const std::wstring& folder) {
    const CEnvironmentKey key;
    if (key.Status() != ERROR_SUCCESS)
        return static_cast<int>(key.Status());
    CPathValue value;
    if (const LONG status = key.Read(value); status != ERROR_SUCCESS)
        return static_cast<int>(status);
    const bool changed =
        action == L"add" ? AddEntry(value.text, folder) : RemoveEntry(value.text, folder);
    if (!changed)
        return ERROR_SUCCESS;
    if (const LONG status = key.Write(value); status != ERROR_SUCCESS)
        return static_cast<int>(status);
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                        kBroadcastTimeoutMs, nullptr);
    return ERROR_SUCCESS;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || argv[2][0] == L'\0' ||
        (std::wstring_view(argv[1]) != L"add" && std::wstring_view(argv[1]) != L"remove"))
        return ERROR_BAD_ARGUMENTS;
    try {
        return EditPath(argv[1], argv[2]);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}
