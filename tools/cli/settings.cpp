#include "settings.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "arguments.h"
#include "component.h"
#include "failure.h"
#include "store.h"

namespace sorvik::cli {

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr std::u16string_view kDefaultsKey = u"SOFTWARE\\Orvane\\Merivox\\General\\Defaults";

struct CKnownSetting {
    const char* name;
    bool number;
    const char* text;                 // the default of a string setting
    DWORD value;                      // the default of a number setting
    DWORD min = 0, max = UINT32_MAX;  // what a number setting can take
};

constexpr DWORD kPortMax = 0xFFFF;
// Larger ones cannot be used: the read size in bytes (ReadFileBuffer) or the connection limit
// (ConnectionCount) is twice the value, in 32 bits.
constexpr DWORD kHalfMax = UINT32_MAX / 2;

constexpr CKnownSetting kSettings[] = {
    {"Protocol", false, "http", 0},
    {"PageDir", false, "/goform/Request", 0},
    {"Port_New", true, nullptr, 32512, 1, kPortMax},
    {"MC_IP_ADDR", false, "234.5.6.7", 0},
    {"MC_REQ_PORT", true, nullptr, 4567, 1, kPortMax},
    {"MC_RES_PORT", true, nullptr, 5051, 1, kPortMax},
    {"ReadFileBuffer", true, nullptr, 16385, 0, kHalfMax},
    {"ReceiveTimeout", true, nullptr, 4800000},
    {"SendRetries", true, nullptr, 10, 0, 100},
    {"SendRetryPause", true, nullptr, 1000, 0, 60000},
    {"KeepAliveIdle", true, nullptr, 2, 0, 7200},
    {"KeepAliveInterval", true, nullptr, 1, 1, 600},
    {"KeepAliveProbes", true, nullptr, 3, 1, 100},
    {"ConnectTimeout", true, nullptr, 4000, 100, 600000},
    {"ConnectionCount", true, nullptr, 15, 0, kHalfMax},
    {"ReconnectAttempt", true, nullptr, 1},
};

// The component reads strings into a buffer of this many bytes, terminator included.
constexpr size_t kStringBytes = 1024;

const CKnownSetting* FindSetting(const std::string& name) {
    for (const CKnownSetting& setting : kSettings) {
        if (strcasecmp(setting.name, name.c_str()) == 0)
            return &setting;
    }
    return nullptr;
}

struct CCurrent {
    Json value;
    const char* source;  // "store", "default", or "default (unreadable)"
};

// The value as the component reads it: a number counts only as REG_DWORD.
CCurrent Read(const CKnownSetting& setting,
              const CStoreKey& defaults = CStoreKey(HKEY_CURRENT_USER, kDefaultsKey)) {
    CStoreValue stored;
    const std::u16string name = Utf16(setting.name);
    const Json fallback = setting.number ? Json(setting.value) : Json(setting.text);
    if (defaults.Read(name, stored) != ERROR_SUCCESS)
        return {fallback, "default"};
    DWORD number = 0;
    if (!setting.number)
        return {stored.Text(), "store"};
    if (stored.Number(number))
        return {number, "store"};
    return {fallback, "default (unreadable)"};
}

std::string Shown(const Json& value) {
    // dump() would put quotes around a string, so strings are taken out as they are.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::vector<BYTE> Bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(bytes, bytes + size);
}

}  // namespace

int ShowSettings(bool json) {
    const CStoreState state = CheckStore();
    if (state.status != ERROR_SUCCESS)
        return ReportBadStore(state);
    Json list = Json::array();
    std::vector<Row> rows;
    const CStoreKey defaults(HKEY_CURRENT_USER, kDefaultsKey);
    for (const CKnownSetting& setting : kSettings) {
        const CCurrent current = Read(setting, defaults);
        list.push_back(
            {{"name", setting.name}, {"value", current.value}, {"source", current.source}});
        rows.push_back({setting.name, Shown(current.value), current.source});
    }
    // Which store, the user's or the machine-wide one, a host finds the module through.
    const CRegistration registration = RegisteredModule();
    list.push_back(
        {{"name", "Sorvik.IPLC"}, {"value", registration.module}, {"source", registration.store}});
    rows.push_back({"Sorvik.IPLC",
                    registration.module.empty() ? "not registered" : registration.module,
                    registration.store});
    if (json)
        PrintJson(list);
    else
        PrintTable({"SETTING", "VALUE", "SOURCE"}, rows);
    return 0;
}

int SetSetting(const std::string& name, const std::string& value) {
    const CKnownSetting* setting = FindSetting(name);
    if (setting == nullptr) {
        return ReportError(kExitUsage, "settings set: no setting is called \"" + name +
                                           "\" (`sorvik settings show` lists them)");
    }
    DWORD number = 0;
    std::vector<BYTE> data;
    const std::u16string text = Utf16(value);
    if (setting->number) {
        if (!ParseNumber(value, number) || number < setting->min || number > setting->max) {
            return ReportError(kExitUsage,
                               std::string("settings set: ") + setting->name +
                                   " takes a number from " + std::to_string(setting->min) + " to " +
                                   std::to_string(setting->max) + ", not \"" + value + "\"");
        }
        data = Bytes(&number, sizeof number);
    } else {
        data = Bytes(text.c_str(), (text.size() + 1) * sizeof(char16_t));
        if (data.size() > kStringBytes) {
            return ReportError(kExitUsage, std::string("settings set: ") + setting->name +
                                               " takes at most 511 characters");
        }
    }
    const CStoreState state = CheckStore();
    if (state.status != ERROR_SUCCESS)
        return ReportBadStore(state);
    const LSTATUS status = WriteStoreValue(HKEY_CURRENT_USER, kDefaultsKey, Utf16(setting->name),
                                           setting->number ? REG_DWORD : REG_SZ, data);
    if (status != ERROR_SUCCESS) {
        return ReportError(kExitBadStore, "settings set: cannot write " + state.path +
                                              " (registry error " + std::to_string(status) + ")");
    }
    return 0;
}

int ShowStorePath() {
    std::cout << CheckStore().path << "\n";
    return 0;
}

unsigned RequestPort() {
    const CCurrent port = Read(*FindSetting("Port_New"));
    return port.value.get<DWORD>() & 0xFFFFu;
}

std::string RequestPortSource() {
    return Read(*FindSetting("Port_New")).source;
}

std::string RequestPage() {
    return Shown(Read(*FindSetting("PageDir")).value);
}

DWORD ReceiveTimeoutSetting() {
    const CKnownSetting& setting = *FindSetting("ReceiveTimeout");
    const DWORD limit = Read(setting).value.get<DWORD>();
    return limit != 0 ? limit : setting.value;
}

// The component takes the default for a value outside the range.
DWORD InRangeSetting(const char* name) {
    const CKnownSetting& setting = *FindSetting(name);
    const DWORD value = Read(setting).value.get<DWORD>();
    return value >= setting.min && value <= setting.max ? value : setting.value;
}

DWORD SendRetriesSetting() {
    return InRangeSetting("SendRetries");
}

DWORD SendRetryPauseSetting() {
    return InRangeSetting("SendRetryPause");
}

// A connect into silence ends at ConnectTimeout (or the attempt's end) and is not tried again.
// A connection that goes silent ends when the probes have gone unanswered, unless the attempt's
// time ends first: then a read is tried again, and that connect meets the silence.
milliseconds SilentRequestLimit() {
    const milliseconds limit{ReceiveTimeoutSetting()};
    const milliseconds connect = std::min(milliseconds{InRangeSetting("ConnectTimeout")}, limit);
    const milliseconds idle = seconds{InRangeSetting("KeepAliveIdle")};
    const milliseconds probes =
        seconds{uint64_t{InRangeSetting("KeepAliveInterval")} * InRangeSetting("KeepAliveProbes")};
    if (idle.count() > 0 && idle + probes < limit)
        return std::max(idle + probes, connect);
    const bool again = SendRetriesSetting() > 0;
    return limit + (again ? milliseconds{SendRetryPauseSetting()} + connect : milliseconds{0});
}

}  // namespace sorvik::cli
