// The C++ client's sink: keeps the "Value" of every change and every lost-connection code, for
// the client's thread to wait on. Sorvik calls it on the connection's poller thread.
#pragma once

#include <sorvik/sorvik.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

class CClientSink final : public IFeatureSink {
  public:
    CClientSink() = default;

    // The next change's value, or none within the bound.
    std::optional<std::wstring> NextChange(std::chrono::seconds bound);
    // The code of the lost connection, or none within the bound.
    std::optional<LONG> LostConnection(std::chrono::seconds bound);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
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
    ~CClientSink() = default;

    std::atomic<ULONG> m_count{1};
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<std::wstring> m_changes;
    std::optional<LONG> m_lost;
};
