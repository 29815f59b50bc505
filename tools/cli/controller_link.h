// One connected controller for the length of a command: the module, the connection, and where
// its requests go.
#pragma once

#include <sorvik/client.h>
#include <sorvik/hint.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "component.h"
#include "failure.h"
#include "options.h"

namespace sorvik::cli {

class CControllerLink {
  public:
    // target is a controller path ("address\name\type", as browse prints it) or the name of a
    // controller on the local host. With onState a session keeps it connected and tells its
    // state changes there. 0, or the exit status after saying what went wrong.
    int Open(const COptions& options, const std::string& target,
             const StateCallback& onState = nullptr);

    // Without a session.
    const sorvik::Connection& Connection() const { return *m_connection; }
    // Through the session when there is one; throws Error.
    Subscription Watch(const std::string& feature, ChangeCallback callback) const;
    // Where the requests go, for the hint of a failed exchange.
    const CRequestEndpoint& Where() const { return m_endpoint; }
    // Runs call; the exit status: that of a stop asked for meanwhile first, then 0 or the
    // failure of the call, reported as operation's.
    int Call(std::string_view operation, const std::function<void()>& call) const;
    // As Call for a get or set of feature: a refusal of the catalogue says what the feature
    // asks for.
    int Call(FeatureUse use, const std::string& feature, const std::function<void()>& call) const;

  private:
    int Run(std::string_view operation, const std::function<void()>& call,
            const std::function<std::string(std::error_code)>& hintOf) const;

    CComponent m_component;  // first in, last out: the module outlives its objects
    std::optional<sorvik::Connection> m_connection;
    std::optional<Session> m_session;
    CRequestEndpoint m_endpoint;
};

// The path of target: a path as it is, a bare name looked up by a Browse of the local host. 0, or
// the exit status after saying what went wrong.
int ResolveTarget(const sorvik::Plc& plc, const std::string& target, std::string& path);
// Where the requests for a controller path go.
CRequestEndpoint EndpointOf(const std::string& path);

}  // namespace sorvik::cli
