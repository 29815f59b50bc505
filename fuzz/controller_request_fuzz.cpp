// Feeds arbitrary bytes to the simulator as request bodies: each one parsed as the request page
// parses a POST, answered by the methods from a fresh model, and the answer written out as it
// goes on the wire. A body is the input up to a "\xFF\xFF\xFF\xFF" separator, so that a Connect
// can be followed by requests on its connection.
#include <cstdint>
#include <string>
#include <string_view>

#include "methods.h"
#include "request.h"
#include "utf16.h"

using namespace controller;

namespace {

constexpr std::string_view kSeparator = "\xFF\xFF\xFF\xFF";
// A ConnectionID of "$" stands for the one the last Connect opened: the real ones are salted.
constexpr std::string_view kLastConnection = "$";
constexpr size_t kMaxRequests = 8;

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// What pugixml hands out is UTF-8 that survives the round trip through the wire encoding.
void CheckText(const std::string& text) {
    Check(Utf16LeToUtf8(Utf8ToUtf16Le(text)) == text);
}

void CheckRequest(const CRequest& request) {
    if (!request.parsed) {
        Check(request.method.empty() && request.features.empty());
        return;
    }
    for (const std::string* text :
         {&request.clientId, &request.serverContext, &request.connectionId, &request.method,
          &request.plcName, &request.plcType}) {
        CheckText(*text);
    }
    for (const CRequestFeature& feature : request.features) {
        CheckText(feature.name);
        for (const auto& [name, value] : feature.attributes) {
            CheckText(name);
            CheckText(value);
        }
    }
}

void Answer(CMethods& methods, CRequest& request, std::string& lastConnection) {
    if (request.connectionId == kLastConnection)
        request.connectionId = lastConnection;
    std::optional<CAnswer> answer = methods.Handle(request, false);
    if (!answer)
        answer = methods.Handle(request, true);
    Check(answer.has_value());
    if (request.method == "Connect" && answer->result == "OK" && answer->connectionId)
        lastConnection = *answer->connectionId;
    const std::string text = Render(*answer);
    Check(!Utf8ToUtf16Le(text).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CModel model(DefaultControllers());
    CConnectionTable connections;
    CMethods methods(model, connections);
    std::string lastConnection;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (size_t count = 0; count < kMaxRequests && !rest.empty(); ++count) {
        const size_t cut = rest.find(kSeparator);
        const std::string_view body = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{}
                                             : rest.substr(cut + kSeparator.size());
        CRequest request = ParseRequest(body);
        CheckRequest(request);
        if (request.parsed)
            Answer(methods, request, lastConnection);
    }
    return 0;
}
