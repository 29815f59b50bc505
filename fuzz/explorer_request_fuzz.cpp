// The explorer's request rules on a request made of the input: a flag byte, then the method,
// target, Host, cookie and Content-Type, one a line, and the body. The flags put the right
// Host, token and cookie in, so that the input reaches past the door. Whatever the input, a
// refusal repeats nothing of it, and a call that passes carries only bounded UTF-8 fields
// without NUL.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "request_rules.h"

namespace {

using namespace sorvik::explorer;

constexpr std::uint16_t kPort = 8080;
const std::string kToken(32, 'a');
// A refusal says why in words of its own and repeats nothing of the request.
constexpr size_t kRefusalLimit = 256;

std::string_view NextLine(std::string_view& rest) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

CWebRequest RequestOf(std::uint8_t flags, std::string_view rest) {
    CWebRequest request;
    request.method = NextLine(rest);
    request.target = NextLine(rest);
    request.host = NextLine(rest);
    request.cookie = NextLine(rest);
    request.contentType = NextLine(rest);
    request.body = rest;
    if (flags & 1)
        request.host = "127.0.0.1:" + std::to_string(kPort);
    if (flags & 2)
        request.target +=
            (request.target.find('?') == std::string::npos ? "?token=" : "&token=") + kToken;
    if (flags & 4)
        request.cookie = kToken;
    if (flags & 8)
        request.declaredLength = request.body.size() << (flags >> 4);
    return request;
}

// nlohmann's own check of UTF-8 throws when a field would not go into an answer.
bool Bounded(const std::string& field) {
    return field.size() <= kFieldLimit && field.find('\0') == std::string::npos &&
           !nlohmann::json(field).dump().empty();
}

void Check(const CCall& call) {
    bool good = Bounded(call.path) && Bounded(call.feature);
    for (const std::string& host : call.hosts)
        good = good && Bounded(host);
    for (const sorvik::Attribute& a : call.attributes)
        good = good && Bounded(a.name) && Bounded(a.value);
    if (!good)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const CRequestRules rules("127.0.0.1", kPort, kToken);
    if (size == 0)
        return 0;
    const CWebRequest request =
        RequestOf(data[0], std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    const CVerdict verdict = rules.Judge(request);
    if (const CResponse* answer = std::get_if<CResponse>(&verdict)) {
        if (answer->status != 200 && answer->body.size() > kRefusalLimit)
            std::abort();
    } else {
        Check(std::get<CCall>(verdict));
    }
    return 0;
}
