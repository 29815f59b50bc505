#include <sorvik/efp_error.h>
#include <sorvik/hint.h>

#include "platform/registry.h"
#include "platform/registry_key.h"

namespace sorvik {
namespace {

// The component's own default when the setting is missing or is no number.
constexpr DWORD kDefaultRequestPort = 32512;

// Every request goes to this port, whatever port a controller path carries.
unsigned RequestPort() {
    CRegistryKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, OLESTR("SOFTWARE\\Orvane\\Merivox\\General\\Defaults"), 0,
                      KEY_READ, key.Put()) != ERROR_SUCCESS)
        return kDefaultRequestPort;
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key.Get(), OLESTR("Port_New"), nullptr, &type,
                         reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return kDefaultRequestPort;
    return value & 0xFFFFu;
}

// The host of "Connect [protocol://]host[:port][/page]\NAME\TYPE"; LOCALHOST for a bare name,
// which is looked up there; empty when the operation names no controller.
std::string HostOf(std::string_view operation) {
    constexpr std::string_view kConnect = "Connect ";
    if (!operation.starts_with(kConnect))
        return {};
    // A look-up that found nothing says so after ": ", which no controller path holds.
    std::string_view target = operation.substr(kConnect.size());
    target = target.substr(0, target.find(": "));
    const size_t slash = target.find('\\');
    if (slash == std::string_view::npos)
        return "LOCALHOST";
    std::string_view address = target.substr(0, slash);
    if (const size_t scheme = address.find("://"); scheme != std::string_view::npos)
        address.remove_prefix(scheme + 3);
    return std::string(address.substr(0, address.find_first_of(":/")));
}

}  // namespace

std::string FailureHint(const Error& error) {
    if (error.code() != EFP_CONNECTION_FAILURE)
        return FeatureHint(error);
    const std::string host = HostOf(error.Operation());
    return "no answer" + (host.empty() ? std::string() : " from " + host) + " on port " +
           std::to_string(RequestPort()) + " (the setting Port_New)";
}

}  // namespace sorvik
