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
Answer Refusal(const Request& request, const char* result);

class Methods {
  public:
    Methods(Model& model, ConnectionTable& connections);

    // No answer yet: a GetChangedFeature with nothing to report, to be held and asked again;
    // `waited_out` says the hold is over, and it then answers with TimeOut.
    std::optional<Answer> Handle(const Request& request, bool waited_out);

  private:
    Answer Browse(const Request& request);
    Answer Connect(const Request& request);
    Answer Disconnect(const Request& request);
    Answer RegisterFeature(const Request& request);
    Answer UnregisterFeature(const Request& request);
    Answer GetFeature(const Request& request);
    Answer SetFeature(const Request& request);
    std::optional<Answer> GetChangedFeature(const Request& request, bool waited_out);

    Model& model_;
    ConnectionTable& connections_;
};

}  // namespace controller
