/*
 * Decides whether a request gets in and turns it into a refusal, a page or a CCall, without
 * calling a controller itself. Admit checks the Host, token, path, size and query in that order;
 * Judge repeats this with the body present, then sends targets under /api/ to Api and the rest to
 * Page. Api picks Command for the paths that change something and Query for the reads.
 * CRequestRules keeps only the bound address, port and token, and its methods are const, so
 * requests share no changing state.
 */
#include "request_rules.h"

#include <sorvik/hint.h>

#include <algorithm>
#include <span>

#include "web_files.h"

namespace sorvik::explorer {
namespace {

// Constant time, so that the token cannot be guessed a character at a time.
bool SameToken(const std::string& given, const std::string& token) {
    if (given.size() != token.size())
        return false;
    // Gathers the differing bits of all pairs: 'a' (0x61) against 'c' (0x63) leaves 0x02, which no
    // later equal pair can clear. The loop has no early exit, so its length does not tell where
    // the first difference is.
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

// Strips the port and the brackets of an IPv6 address: "[::1]:8080" gives "::1" and
// "localhost:8080" gives "localhost". A host without a colon comes back whole.
std::string HostName(const std::string& host) {
    if (!host.empty() && host.front() == '[')
        return host.substr(1, host.find(']') - 1);
    return host.substr(0, host.rfind(':'));
}

std::string QueryValue(const CRequestTarget& target, const std::string& name) {
    const auto it = target.query.find(name);
    return it == target.query.end() ? std::string() : it->second;
}

// Why a field given by the client cannot reach a controller; empty when it can.
std::string Unusable(const std::string& what, const std::string& value) {
    if (value.size() > kFieldLimit)
        return what + " is longer than " + std::to_string(kFieldLimit) + " bytes";
    // NUL needs its own test because it is valid UTF-8. The length was checked first, so this scan
    // is bounded.
    if (value.find('\0') != std::string::npos || !IsUtf8(value))
        return what + " is not UTF-8 text without NUL";
    return {};
}

std::optional<CResponse> QueryRefusal(const CRequestTarget& target) {
    if (target.nulInQuery)
        return Refused(400, "the query holds a NUL");
    // Names are checked as well as values, including those that no API reads; the first bad one
    // decides the answer.
    for (const auto& [name, value] : target.query) {
        std::string why = Unusable("a name of the query", name);
        if (why.empty())
            why = Unusable("a value of the query", value);
        if (!why.empty())
            return Refused(400, why);
    }
    return std::nullopt;
}

Attributes AttributesOf(const nlohmann::json& object) {
    Attributes out;
    // A string goes in without its quotes and other values as their JSON text: "5" and 5 both
    // become 5, and true becomes the text true.
    for (const auto& [name, value] : object.items())
        out.push_back({name, value.is_string() ? value.get<std::string>() : value.dump()});
    return out;
}

std::string FirstUnusable(const CCall& call) {
    std::string why = Unusable("the path", call.path);
    if (why.empty())
        why = Unusable("the feature", call.feature);
    // The first problem found is the one reported: once why is set, the later checks are skipped.
    for (const Attribute& a : call.attributes) {
        if (why.empty())
            why = Unusable("an attribute's name", a.name);
        if (why.empty())
            why = Unusable("an attribute's value", a.value);
    }
    return why;
}

// A person who opens the page without the token is told what to do, not shown JSON.
CResponse NoTokenPage() {
    // Built on Refused for its closing of the connection; only the content type and the body are
    // replaced.
    CResponse page = Refused(403, "");
    page.contentType = "text/html; charset=utf-8";
    page.body =
        "<!DOCTYPE html><title>Sorvik Explorer</title><h1>Sorvik Explorer</h1><p>Open the URL "
        "that <code>sorvik-explorer</code> printed when it started: it carries the token this "
        "page needs.</p>\n";
    return page;
}

// An API path and the call it names.
struct CRoute {
    const char* path;
    ECall kind;
};

const CRoute* FindRoute(std::span<const CRoute> routes, const std::string& path) {
    const auto it = std::find_if(routes.begin(), routes.end(),
                                 [&](const CRoute& route) { return path == route.path; });
    // The pointer leads into the caller's array, so it is good only as long as that array lives.
    return it == routes.end() ? nullptr : &*it;
}

// A read carries the one attribute that the catalogue asks of its feature, when the query gives
// it (Language=ENGLISH); no other name of the query reaches the controller.
Attributes ReadFilter(const CRequestTarget& target, const std::string& feature) {
    const ReadNeed need = ReadNeedOf(feature);
    // An empty need.attribute means the feature needs none. It is not looked up, as a query such
    // as "?=x" could hold an empty name.
    const auto given =
        need.attribute.empty() ? target.query.end() : target.query.find(need.attribute);
    if (given == target.query.end())
        return {};
    return {{need.attribute, given->second}};
}

CVerdict Query(const CRequestTarget& target) {
    CCall call;
    call.path = QueryValue(target, "path");
    call.feature = QueryValue(target, "feature");
    // The kind stays at its default, kList. With host=plc1&discover=1 the call gets the one host
    // plc1 and discover true; any value but "1" leaves discover false.
    if (target.path == "/api/controllers") {
        const std::string host = QueryValue(target, "host");
        call.hosts = host.empty() ? std::vector<std::string>{} : std::vector<std::string>{host};
        call.discover = QueryValue(target, "discover") == "1";
        return call;
    }
    const CRoute reads[] = {{"/api/features", ECall::kFeatures},
                            {"/api/attributes", ECall::kRead},
                            {"/api/events", ECall::kEvents}};
    const CRoute* read = FindRoute(reads, target.path);
    if (!read)
        return Refused(404, "no such API");
    call.kind = read->kind;
    if (call.kind == ECall::kRead)
        call.attributes = ReadFilter(target, call.feature);
    return call;
}

// The body is JSON, so that a form of another site cannot send it (that would need a
// preflight, which is never answered).
CVerdict Command(const CWebRequest& request, ECall kind) {
    // Compares only the start, so that "application/json; charset=utf-8" passes too.
    if (!request.contentType.starts_with("application/json"))
        return Refused(415, "the body must be application/json");
    // With exceptions turned off, malformed JSON gives a discarded value, which is no object and
    // so ends in the 400 below.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const bool set = kind == ECall::kSet;
    // is_object has to come first, since value() throws on anything else. A missing field yields
    // null, which fails the type test just as a wrong type does.
    if (!body.is_object() || !body.value("path", nlohmann::json()).is_string() ||
        !body.value("feature", nlohmann::json()).is_string() ||
        (set && !body.value("attributes", nlohmann::json()).is_object()))
        return Refused(400, set ? "a write is {path, feature, attributes: {name: value}}"
                                : "a watch is {path, feature}");
    CCall call{kind, {}, false, body["path"], body["feature"], {}};
    if (set)
        call.attributes = AttributesOf(body["attributes"]);
    // The fields of a body have not been through the check of the query, so they are checked here.
    const std::string why = FirstUnusable(call);
    if (!why.empty())
        return Refused(400, why);
    return call;
}

CVerdict Api(const CWebRequest& request, const CRequestTarget& target) {
    const CRoute commands[] = {{"/api/set", ECall::kSet},
                               {"/api/watch", ECall::kWatch},
                               {"/api/unwatch", ECall::kUnwatch}};
    // The path alone decides which method is right: a GET of /api/set gets 405, and so does a POST
    // to an unknown API path, while a GET of an unknown one gets 404 from Query.
    const CRoute* command = FindRoute(commands, target.path);
    const bool post = command != nullptr;
    if (request.method != (post ? "POST" : "GET"))
        return Refused(405, post ? "a change is a POST" : "only GET");
    return post ? Command(request, command->kind) : Query(target);
}

}  // namespace

// Text from a controller need not be UTF-8: it is written with replacement characters rather
// than refused.
CResponse Json(int status, const nlohmann::json& body) {
    return {status,
            "application/json",
            body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
            {},
            false};
}

CResponse Refused(int status, const std::string& why) {
    CResponse response = Json(status, {{"error", why}});
    // Admit may refuse a request whose body is still unread, so the connection is not kept for
    // another request.
    response.close = true;
    return response;
}

CResponse BodyTooLarge() {
    return Refused(413, "a body is at most " + std::to_string(kBodyLimit) + " bytes");
}

CRequestRules::CRequestRules(std::string bind, std::uint16_t port, std::string token)
    : m_bind(std::move(bind)), m_port(port), m_token(std::move(token)) {}

bool CRequestRules::HostAllowed(const std::string& host) const {
    const std::string name = HostName(host);
    // Without a colon, rfind gives npos and adding 1 wraps to 0, so the whole host is taken as the
    // port and matches no number: "localhost" alone is refused, "localhost:8080" passes on port
    // 8080.
    const std::string port = host.substr(host.rfind(':') + 1);
    return (name == m_bind || name == "localhost") && port == std::to_string(m_port);
}

std::optional<CResponse> CRequestRules::Admit(const CWebRequest& request) const {
    return Admit(request, ParseTarget(request.target));
}

std::optional<CResponse> CRequestRules::Admit(const CWebRequest& request,
                                              const CRequestTarget& target) const {
    if (!HostAllowed(request.host))
        return Refused(421, "the Host is not this explorer's address");
    const std::string given = QueryValue(target, "token");
    // A token in the query takes precedence over the cookie, so a wrong one there is refused even
    // if the cookie is right. The checks after this one answer only clients that have the token.
    if (!SameToken(given.empty() ? request.cookie : given, m_token))
        return target.path.starts_with("/api/")
                   ? Refused(403,
                             "the token is missing or wrong: open the URL the explorer printed")
                   : NoTokenPage();
    if (target.nulInPath)
        return Refused(404, "no such page");
    // For the head alone the body is empty and the declared length counts; in Judge the real size
    // counts as well, which covers a body sent without a declared length.
    if (std::max<std::uint64_t>(request.declaredLength, request.body.size()) > kBodyLimit)
        return BodyTooLarge();
    return QueryRefusal(target);
}

CVerdict CRequestRules::Judge(const CWebRequest& request) const {
    const CRequestTarget target = ParseTarget(request.target);
    // Judge does not rely on an earlier Admit: the checks run again, now with the body in the
    // request.
    if (std::optional<CResponse> refusal = Admit(request, target))
        return *refusal;
    if (target.path.starts_with("/api/"))
        return Api(request, target);
    return Page(request, target);
}

CVerdict CRequestRules::Page(const CWebRequest& request, const CRequestTarget& target) const {
    if (request.method != "GET")
        return Refused(405, "only GET");
    const std::optional<CWebFile> file =
        FindWebFile(target.path == "/" ? "/index.html" : target.path);
    if (!file)
        return Refused(404, "no such page");
    CResponse response{200, std::string(file->contentType), std::string(file->content), {}, false};
    // A token in the query has matched by now. The cookie lets the page's later requests pass
    // without the token in their URLs.
    if (!QueryValue(target, "token").empty())
        response.setCookie =
            std::string(kCookieName) + "=" + m_token + "; Path=/; HttpOnly; SameSite=Strict";
    return response;
}

}  // namespace sorvik::explorer
