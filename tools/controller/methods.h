// The eight protocol methods, answered from the model and the connection table.
#pragma once

#include <optional>

#include "answer.h"
#include "connections.h"
#include "model.h"
#include "request.h"

namespace controller {

// Result texts other than "OK"; the component only tells "OK" from anything else.
namespace results {
inline constexpr const char* kFailed = "FAILED";
inline constexpr const char* kParseError = "ParseError";
inline constexpr const char* kInvalidMethod = "InvalidMethod";
inline constexpr const char* kInvalidPlc = "InvalidPLC";
inline constexpr const char* kInvalidConnection = "InvalidConnection";
inline constexpr const char* kInvalidFeature = "InvalidFeature";
inline constexpr const char* kInvalidAttribute = "InvalidAttribute";
inline constexpr const char* kNotRegistered = "NotRegistered";
inline constexpr const char* kInvalidServerContext = "InvalidServerContext";
}  // namespace results

// An answer that refuses `request` with `result` and an empty Body.
CAnswer Refusal(const CRequest& request, const char* result);

class CMethods {
  public:
    CMethods(CModel& model, CConnectionTable& connections);

    // No answer yet: a GetChangedFeature with nothing to report, to be held and asked again;
    // `waitedOut` says the hold is over, and it then answers with TimeOut.
    std::optional<CAnswer> Handle(const CRequest& request, bool waitedOut);

  private:
    CAnswer Browse(const CRequest& request);
    CAnswer Connect(const CRequest& request);
    CAnswer Disconnect(const CRequest& request);
    CAnswer RegisterFeature(const CRequest& request);
    CAnswer UnregisterFeature(const CRequest& request);
    CAnswer GetFeature(const CRequest& request);
    CAnswer SetFeature(const CRequest& request);
    std::optional<CAnswer> GetChangedFeature(const CRequest& request, bool waitedOut);

    CModel& m_model;
    CConnectionTable& m_connections;
};

}  // namespace controller
