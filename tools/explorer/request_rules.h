// What the explorer lets in, and what a request that gets in asks for. A request must name the
// bound address or localhost as its Host (a page from elsewhere that rebinds a name to us is
// turned away) and carry the token; writes come only as POST with a JSON body, which a
// cross-site form cannot send. Everything a request gives is bounded and checked here, before a
// controller sees it, and no answer repeats more of a request than a bounded field.
#pragma once

#include <sorvik/client.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "web_request.h"

namespace sorvik::explorer {

enum class ECall { kList, kFeatures, kRead, kEvents, kSet, kWatch, kUnwatch };

// An API call that passed the rules, with its checked arguments.
struct CCall {
    ECall kind = ECall::kList;
    std::vector<std::string> hosts;  // kList: none for the local host
    bool discover = false;
    std::string path;
    std::string feature;
    Attributes attributes;  // kSet; kRead: what the read carries
};

// A refusal or a page, answered at once; or a call for the controllers.
using CVerdict = std::variant<CResponse, CCall>;

class CRequestRules {
  public:
    CRequestRules(std::string bind, std::uint16_t port, std::string token);

    // A refusal from the head of the request alone (Host, token, target, declared length), so
    // that a request that will be refused is answered before its body is read.
    std::optional<CResponse> Admit(const CWebRequest& request) const;
    CVerdict Judge(const CWebRequest& request) const;

    const std::string& Token() const { return m_token; }

  private:
    bool HostAllowed(const std::string& host) const;
    std::optional<CResponse> Admit(const CWebRequest& request, const CRequestTarget& target) const;
    CVerdict Page(const CWebRequest& request, const CRequestTarget& target) const;

    std::string m_bind;
    std::uint16_t m_port;
    std::string m_token;
};

CResponse Json(int status, const nlohmann::json& body);
CResponse Refused(int status, const std::string& why);
// The 413 of a body past kBodyLimit.
CResponse BodyTooLarge();

}  // namespace sorvik::explorer
