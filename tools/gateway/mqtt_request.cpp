/*
 * Turns an MQTT topic and its body into a request. ParseRequest takes the topic apart and returns
 * nothing when its shape is wrong; ReadBody then fills in the id and attributes through
 * ParseBoundedJson and AttributesOf. Those helpers throw on bad input, and ParseRequest turns the
 * exception into the request's refusal text, so a caller must look at refusal before acting on a
 * request.
 */
#include "mqtt_request.h"

#include <stdexcept>

namespace sorvik::gateway {
namespace {

// Brackets outside strings: the depth a parser would reach, found without building anything.
bool NestedWithin(std::string_view text, int most) {
    // With most at 2, "[[]]" passes and "[[[" fails at its third bracket. Kinds of bracket are not
    // matched: the parser itself stops at a wrong or surplus closing one.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that \" does not end the string and brackets after
            // it still count as text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > most)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Keeps the order and any duplicates. One bad entry refuses the whole list, and a number must come
// as a string: a value of 5 is refused, "5" is taken.
Attributes AttributesOf(const nlohmann::json& list) {
    if (!list.is_array())
        throw std::invalid_argument("'attributes' must be a list");
    Attributes out;
    for (const nlohmann::json& a : list) {
        // contains comes before each lookup because operator[] on a const json object is undefined
        // for a missing key.
        if (!a.is_object() || !a.contains("name") || !a["name"].is_string() ||
            !a.contains("value") || !a["value"].is_string())
            throw std::invalid_argument("each attribute must have a string name and value");
        out.push_back({a["name"].get<std::string>(), a["value"].get<std::string>()});
    }
    return out;
}

// The id first, so that a refused write's result still names it.
void ReadBody(std::string_view body, CMqttRequest& request) {
    const nlohmann::json parsed = ParseBoundedJson(body);
    if (!parsed.is_object())
        throw std::invalid_argument("the body must be an object");
    if (parsed.contains("id") && parsed["id"].is_string())
        request.id = parsed["id"].get<std::string>();
    // A read may leave the attributes out, but those it does give are checked as strictly as a
    // write's.
    if (!request.write && !parsed.contains("attributes"))
        return;
    if (!parsed.contains("attributes"))
        throw std::invalid_argument("no 'attributes'");
    request.attributes = AttributesOf(parsed["attributes"]);
}

}  // namespace

nlohmann::json ParseBoundedJson(std::string_view body) {
    // The size is checked first, so an oversized body is neither scanned nor parsed.
    if (body.size() > kMostBodyBytes)
        throw std::invalid_argument("body of " + std::to_string(body.size()) +
                                    " bytes, more than " + std::to_string(kMostBodyBytes));
    if (!NestedWithin(body, kMostBodyDepth))
        throw std::invalid_argument("body nested deeper than " + std::to_string(kMostBodyDepth));
    return nlohmann::json::parse(body);
}

std::optional<CMqttRequest> ParseRequest(std::string_view base, std::string_view topic,
                                         std::string_view body) {
    // The slash test keeps base "a" from matching "ab/c/f/set"; the size test makes that index
    // valid.
    if (topic.size() <= base.size() || !topic.starts_with(base) || topic[base.size()] != '/')
        return std::nullopt;
    const std::string_view rest = topic.substr(base.size() + 1);
    const std::size_t first = rest.find('/');
    // For "c1/f/set" the slashes are at 2 and 4, giving controller "c1", feature "f" and verb
    // "set". A further level would land in the verb, as in "x/set", and be turned down below.
    const std::size_t second = first == std::string_view::npos ? first : rest.find('/', first + 1);
    if (second == std::string_view::npos || first == 0 || second == first + 1)
        return std::nullopt;
    const std::string_view verb = rest.substr(second + 1);
    if (verb != "set" && verb != "get")
        return std::nullopt;
    CMqttRequest request;
    request.topic = topic;
    request.controller = rest.substr(0, first);
    request.feature = rest.substr(first + 1, second - first - 1);
    request.write = verb == "set";
    // Any body is a read; only a write needs one.
    if (body.empty() && !request.write)
        return request;
    try {
        ReadBody(body, request);
    } catch (const std::exception& e) {
        // The id stays if it was read before the failure, so the refusal can still be matched to
        // its request.
        request.attributes.clear();
        request.refusal = e.what();
    }
    return request;
}

}  // namespace sorvik::gateway
