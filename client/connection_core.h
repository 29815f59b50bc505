// One connection as the library holds it: the component's IFeature, what Connect told, the
// dispatcher of its callbacks, and the lock that keeps its exchanges apart (the connection's
// channel takes one request at a time and fails a second that waits more than a second).
#pragma once

#include <sorvik/client.h>
#include <sorvik/owners.h>
#include <sorvik/sorvik.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "plc_core.h"

namespace sorvik::detail {

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
  public:
    // Connects to path; the code of a failure, with core left null. Without a dispatcher the
    // connection makes and stops its own.
    static std::error_code Open(std::shared_ptr<PlcCore> plc, const std::string& path,
                                std::shared_ptr<CDispatcher> dispatcher,
                                std::shared_ptr<ConnectionCore>& core);
    ~ConnectionCore();
    ConnectionCore(const ConnectionCore&) = delete;
    ConnectionCore& operator=(const ConnectionCore&) = delete;

    const std::string& Path() const { return m_path; }
    const std::vector<FeatureInfo>& Features() const { return m_features; }
    // Whether the controller offered feature at Connect.
    bool Offers(std::string_view feature) const;
    IFeature* Feature() const { return m_feature.Get(); }
    const std::shared_ptr<CDispatcher>& Callbacks() const { return m_dispatcher; }

    std::error_code Get(std::string_view feature, const Attributes& filter, Attributes& out);
    std::error_code Set(std::string_view feature, const Attributes& attributes);
    // The callbacks of both run on the dispatcher under token.
    std::error_code Watch(std::string_view feature, CDispatcher::Token token,
                          ChangeCallback callback, std::int32_t& id);
    std::error_code WatchLoss(CDispatcher::Token token, LostCallback callback, std::int32_t& id);
    std::error_code Unwatch(std::int32_t id);
    std::error_code UnwatchLoss(std::int32_t id);

  private:
    ConnectionCore() = default;

    std::shared_ptr<PlcCore> m_plc;  // first in, last out: the module outlives its objects
    std::shared_ptr<CDispatcher> m_dispatcher;
    bool m_ownsDispatcher = false;
    std::mutex m_exchange;
    ComPtr<IFeature> m_feature;
    std::string m_path;
    std::vector<FeatureInfo> m_features;
};

// What a Subscription holds.
class Registration {
  public:
    virtual ~Registration() = default;
    // Removes the registration; the unregistration's code.
    virtual std::error_code Cancel() = 0;
    // Removes it as a Subscription that goes does: no code, and no wait where the kind allows.
    virtual void Drop() { Cancel(); }
};

// A watch or a loss check of one connection. With an own token it stops its callbacks itself;
// a session's borrows the session's token and stops them there. Going without Cancel() sends
// nothing: the connection's close removes what is left.
class CConnectionRegistration final : public Registration {
  public:
    enum class EKind { kChanges, kLoss };
    CConnectionRegistration(std::shared_ptr<ConnectionCore> core, EKind kind, std::int32_t id,
                            CDispatcher::Token token, bool ownsToken)
        : m_core(std::move(core)), m_kind(kind), m_id(id), m_token(token), m_ownsToken(ownsToken) {}
    std::error_code Cancel() override;

  private:
    std::shared_ptr<ConnectionCore> m_core;
    EKind m_kind;
    std::int32_t m_id;
    CDispatcher::Token m_token;
    bool m_ownsToken;
};

}  // namespace sorvik::detail
