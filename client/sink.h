// The library's IFeatureSink: one per subscription. It copies what Sorvik delivers into plain
// values and queues the callback on the dispatcher; it never runs host code on Sorvik's threads.
#pragma once

#include <sorvik/client.h>
#include <sorvik/sorvik.h>

#include <atomic>
#include <memory>

#include "dispatcher.h"

namespace sorvik::detail {

class CSink final : public IFeatureSink {
  public:
    // One reference, the creator's.
    static CSink* ForChanges(std::shared_ptr<CDispatcher> dispatcher, CDispatcher::Token token,
                             ChangeCallback callback);
    static CSink* ForLoss(std::shared_ptr<CDispatcher> dispatcher, CDispatcher::Token token,
                          LostCallback callback);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    // Atomic: Sorvik holds and releases the sink on its poller thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
    ULONG STDMETHODCALLTYPE Release() override;
    // Sorvik calls a sink through its vtable only.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE OnFeatureChanged(BSTR feature, VARIANT cookie, LONG id, VARIANT names,
                                               VARIANT values) override;
    HRESULT STDMETHODCALLTYPE OnConnectionError(LONG code) override;

  private:
    CSink(std::shared_ptr<CDispatcher> dispatcher, CDispatcher::Token token);
    ~CSink() = default;

    std::atomic<ULONG> m_count{1};
    std::shared_ptr<CDispatcher> m_dispatcher;
    CDispatcher::Token m_token;
    // Shared with the queued calls, which may outlive the sink.
    std::shared_ptr<const ChangeCallback> m_changed;
    std::shared_ptr<const LostCallback> m_lost;
};

}  // namespace sorvik::detail
