// The CLI's IFeatureSink: Sorvik calls it on its poller thread (and on ours for the first
// values), it queues what arrives, and the watch loop takes the events on the main thread.
#pragma once

#include <sorvik/sorvik.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorvik::cli {

struct WatchEvent {
    bool lost = false;
    LONG code = 0;  // of a lost connection
    std::string feature;
    LONG id = 0;
    std::vector<std::string> names;
    std::vector<std::string> values;
};

class WatchSink final : public IFeatureSink {
  public:
    // One reference, the creator's.
    WatchSink() = default;

    // The next event, waiting at most `bound` for one.
    std::optional<WatchEvent> Next(std::chrono::milliseconds bound);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // Sorvik calls a sink through its vtable only; late binding is not offered.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                     UINT* argErr) override;
    HRESULT STDMETHODCALLTYPE OnFeatureChanged(BSTR feature, VARIANT cookie, LONG id, VARIANT names,
                                               VARIANT values) override;
    HRESULT STDMETHODCALLTYPE OnConnectionError(LONG code) override;

  private:
    ~WatchSink() = default;
    void Push(WatchEvent event);

    std::atomic<ULONG> m_count{1};
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<WatchEvent> m_events;
};

}  // namespace sorvik::cli
