// Feeds arbitrary topic and body bytes (split at the first NUL) to the request reader, as a
// message on the gateway's subscriptions, and both to the log's escaping: a request names one
// controller and feature, and a log line keeps to printable text of bounded length.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "log.h"
#include "mqtt_request.h"

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void CheckPrintable(std::string_view text) {
    const std::string out = sorvik::gateway::Printable(text);
    Check(out.size() <= sorvik::gateway::kMostLoggedBytes + 40);
    for (const char c : out) {
        const auto byte = static_cast<unsigned char>(c);
        Check(byte >= 0x20 && byte != 0x7F);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view topic = input.substr(0, split);
    const std::string_view body =
        split == input.npos ? std::string_view() : input.substr(split + 1);
    const auto request = sorvik::gateway::ParseRequest("sorvik/gw", topic, body);
    if (request) {
        Check(!request->controller.empty() && !request->feature.empty());
        Check(request->controller.find('/') == std::string::npos);
        Check(request->feature.find('/') == std::string::npos);
        Check(request->refusal.empty() || request->attributes.empty());
        Check(!request->write || !request->refusal.empty() || !body.empty());
    }
    CheckPrintable(topic);
    CheckPrintable(body);
    return 0;
}
