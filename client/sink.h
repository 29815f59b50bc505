// The library's IFeatureSink: one per subscription. It copies what Sorvik delivers into plain
// values and queues the callback on the dispatcher; it never runs host code on Sorvik's threads.
#pragma once

#include <sorvik/client.h>
#include <sorvik/sorvik.h>

#include <memory>

#include "dispatcher.h"
#include "host_sink.h"

namespace sorvik::detail {

class CSink final : public common::CHostSink {
  public:
    // One reference, the creator's.
    static CSink* ForChanges(std::shared_ptr<CDispatcher> dispatcher, CDispatcher::Token token,
                             ChangeCallback callback);
    static CSink* ForLoss(std::shared_ptr<CDispatcher> dispatcher, CDispatcher::Token token,
                          LostCallback callback);

    HRESULT STDMETHODCALLTYPE OnFeatureChanged(BSTR feature, VARIANT cookie, LONG id, VARIANT names,
                                               VARIANT values) override;
    HRESULT STDMETHODCALLTYPE OnConnectionError(LONG code) override;

  private:
    CSink(std::shared_ptr<CDispatcher> dispatcher, CDispatcher::Token token);
    ~CSink() override = default;

    std::shared_ptr<CDispatcher> m_dispatcher;
    CDispatcher::Token m_token;
    // Shared with the queued calls, which may outlive the sink.
    std::shared_ptr<const ChangeCallback> m_changed;
    std::shared_ptr<const LostCallback> m_lost;
};

}  // namespace sorvik::detail
