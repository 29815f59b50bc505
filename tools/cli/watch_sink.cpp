#include "watch_sink.h"

#include "ole_values.h"

namespace sorvik::cli {

std::optional<WatchEvent> WatchSink::Next(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    if (!m_arrived.wait_for(lock, bound, [this] { return !m_events.empty(); }))
        return std::nullopt;
    WatchEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

void WatchSink::Push(WatchEvent event) {
    {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    m_arrived.notify_one();
}

HRESULT WatchSink::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IFeatureSink)
        return E_NOINTERFACE;
    *ppv = static_cast<IFeatureSink*>(this);
    AddRef();
    return S_OK;
}

ULONG WatchSink::AddRef() {
    return ++m_count;
}

ULONG WatchSink::Release() {
    const ULONG count = --m_count;
    if (count == 0)
        delete this;
    return count;
}

HRESULT WatchSink::GetTypeInfoCount(UINT* count) {
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT WatchSink::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}

HRESULT WatchSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT WatchSink::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

// Nothing may be thrown back into Sorvik's poller thread.
HRESULT WatchSink::OnFeatureChanged(BSTR feature, VARIANT, LONG id, VARIANT names,
                                    VARIANT values) try {
    WatchEvent event;
    event.feature = Utf8(feature);
    event.id = id;
    event.names = Strings(names);
    event.values = Strings(values);
    Push(std::move(event));
    return S_OK;
} catch (...) {
    return E_OUTOFMEMORY;
}

HRESULT WatchSink::OnConnectionError(LONG code) try {
    WatchEvent event;
    event.lost = true;
    event.code = code;
    Push(std::move(event));
    return S_OK;
} catch (...) {
    return E_OUTOFMEMORY;
}

}  // namespace sorvik::cli
