#include "store.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>

#include "failure.h"
#include "platform/posix/utf8.h"

namespace sorvik::cli {

constexpr char32_t kReplacement = 0xFFFD;

std::u16string Utf16(std::string_view text) {
    std::u16string out;
    for (size_t bad; (bad = utf8::AppendUtf16(out, text)) != std::string_view::npos;) {
        out += static_cast<char16_t>(kReplacement);
        text.remove_prefix(bad + 1);
    }
    return out;
}

std::string Utf8(std::u16string_view text) {
    return utf8::FromUtf16(text, kReplacement);
}

std::string StoreValue::Text() const {
    std::u16string text(data.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
    const size_t end = text.find(u'\0');
    return Utf8(std::u16string_view(text).substr(0, end));
}

bool StoreValue::Number(DWORD& number) const {
    if (type != REG_DWORD || data.size() != sizeof(DWORD))
        return false;
    std::memcpy(&number, data.data(), sizeof number);
    return true;
}

StoreKey::StoreKey(HKEY root, std::u16string_view key) {
    const std::u16string path(key);
    m_status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, m_key.Put());
}

LSTATUS StoreKey::Read(std::u16string_view name, StoreValue& out) const {
    if (m_status != ERROR_SUCCESS)
        return m_status;
    const std::u16string valueName(name);
    DWORD size = 0;
    LSTATUS status =
        RegQueryValueExW(m_key.Get(), valueName.c_str(), nullptr, &out.type, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return status;
    out.data.resize(size);
    return RegQueryValueExW(m_key.Get(), valueName.c_str(), nullptr, &out.type, out.data.data(),
                            &size);
}

LSTATUS ReadStoreValue(HKEY root, std::u16string_view key, std::u16string_view name,
                       StoreValue& out) {
    return StoreKey(root, key).Read(name, out);
}

LSTATUS WriteStoreValue(HKEY root, std::u16string_view key, std::u16string_view name, DWORD type,
                        const std::vector<BYTE>& data) {
    CRegistryKey open;
    const std::u16string path(key);
    const LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, open.Put(), nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    const std::u16string valueName(name);
    return RegSetValueExW(open.Get(), valueName.c_str(), 0, type, data.data(),
                          static_cast<DWORD>(data.size()));
}

StoreState CheckStore() {
    StoreState state;
    char path[PATH_MAX] = "";
    state.status = SorvikRegistryCheck(path, sizeof path, &state.badLine);
    state.path = path;
    return state;
}

namespace {

// What stands where a regular file should.
std::string KindOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return "not a regular file";
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    if (S_ISCHR(st.st_mode))
        return "a character device";
    if (S_ISBLK(st.st_mode))
        return "a block device";
    return "not a regular file";
}

}  // namespace

std::string WhyUnusable(const StoreState& state) {
    switch (state.status) {
        case ERROR_BADDB:
            return "line " + std::to_string(state.badLine) + " does not parse";
        case ERROR_NOT_REGISTRY_FILE:
            return "it is " + KindOf(state.path) + ", not a regular file, and is left as it is";
        case ERROR_CANT_RESOLVE_FILENAME:
            return "its symbolic links go round in a loop";
        case ERROR_FILE_TOO_LARGE:
            return "it is larger than " + std::to_string(SORVIK_REGISTRY_MAX_BYTES >> 20) + " MiB";
        default:
            return "it cannot be read";
    }
}

int ReportBadStore(const StoreState& state) {
    return ReportError(kExitBadStore, "the settings store " + state.path +
                                          " cannot be used: " + WhyUnusable(state) +
                                          " \u2014 fix or remove the file, or point "
                                          "SORVIK_REGISTRY at another; until then Sorvik "
                                          "uses its default settings and finds no "
                                          "registration");
}

}  // namespace sorvik::cli
