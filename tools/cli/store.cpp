#include "store.h"

#include <cstring>

#include "failure.h"
#include "platform/posix/utf8.h"

namespace sorvik::cli {

constexpr char32_t kReplacement = 0xFFFD;

std::u16string Utf16(std::string_view text) {
    std::u16string out;
    for (size_t bad; (bad = utf8::AppendUtf16(out, text)) != std::string_view::npos;) {
        out += static_cast<char16_t>(kReplacement);
        // Drops the converted part along with the one bad byte, so each pass shortens the text and
        // the loop ends.
        text.remove_prefix(bad + 1);
    }
    return out;
}

std::string Utf8(std::u16string_view text) {
    return utf8::FromUtf16(text, kReplacement);
}

namespace {

// The registry's UTF-16 text: char16_t here, WCHAR in its calls (wchar_t on Windows).
const WCHAR* Wide(const std::u16string& text) {
    static_assert(sizeof(WCHAR) == sizeof(char16_t));
    return reinterpret_cast<const WCHAR*>(text.c_str());
}

}  // namespace

std::u16string OleText(const OLECHAR* text) {
    static_assert(sizeof(OLECHAR) == sizeof(char16_t));
    // Copies up to the first terminator, so text must not be null and must be terminated.
    return reinterpret_cast<const char16_t*>(text);
}

std::string CStoreValue::Text() const {
    std::u16string text(data.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
    const size_t end = text.find(u'\0');
    return Utf8(std::u16string_view(text).substr(0, end));
}

bool CStoreValue::Number(DWORD& number) const {
    if (type != REG_DWORD || data.size() != sizeof(DWORD))
        return false;
    std::memcpy(&number, data.data(), sizeof number);
    return true;
}

CStoreKey::CStoreKey(HKEY root, std::u16string_view key) {
    const std::u16string path(key);
    m_status = RegOpenKeyExW(root, Wide(path), 0, KEY_READ, m_key.Put());
}

LSTATUS CStoreKey::Read(std::u16string_view name, CStoreValue& out) const {
    if (m_status != ERROR_SUCCESS)
        return m_status;
    const std::u16string valueName(name);
    DWORD size = 0;
    LSTATUS status =
        RegQueryValueExW(m_key.Get(), Wide(valueName), nullptr, &out.type, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return status;
    out.data.resize(size);
    return RegQueryValueExW(m_key.Get(), Wide(valueName), nullptr, &out.type, out.data.data(),
                            &size);
}

LSTATUS ReadStoreValue(HKEY root, std::u16string_view key, std::u16string_view name,
                       CStoreValue& out) {
    return CStoreKey(root, key).Read(name, out);
}

LSTATUS WriteStoreValue(HKEY root, std::u16string_view key, std::u16string_view name, DWORD type,
                        const std::vector<BYTE>& data) {
    CRegistryKey open;
    const std::u16string path(key);
    // Opens the key if it exists and creates it otherwise, so a first write needs no preparation.
    const LSTATUS status = RegCreateKeyExW(root, Wide(path), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, open.Put(), nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    const std::u16string valueName(name);
    // The size is in bytes, and for REG_SZ the data should include the terminator, as SetSetting
    // provides it.
    return RegSetValueExW(open.Get(), Wide(valueName), 0, type, data.data(),
                          static_cast<DWORD>(data.size()));
}

std::string ClassStoresText(const CStoreState& user) {
    const std::string machine = CheckMachineStore().path;
    return "in " + user.path + (machine != user.path ? " nor in " + machine : "");
}

int ReportBadStore(const CStoreState& state) {
    return ReportError(kExitBadStore, "the settings store " + state.path +
                                          " cannot be used: " + WhyUnusable(state) +
                                          " \u2014 fix or remove the file, or point "
                                          "SORVIK_REGISTRY at another; until then Sorvik "
                                          "uses its default settings and finds no "
                                          "registration");
}

}  // namespace sorvik::cli
