/*
 * Turns the component's events into calls queued on a dispatcher. Each factory fills one of two
 * callback slots, and an event whose slot is empty is answered with S_OK and dropped. The queued
 * call carries its own share of the callback and its own data, so it needs nothing from the sink,
 * whose life hangs on the reference count alone.
 */
#include "sink.h"

#include "error.h"
#include "text.h"

namespace sorvik::detail {

Sink::Sink(std::shared_ptr<Dispatcher> dispatcher, Dispatcher::Token token)
    : m_dispatcher(std::move(dispatcher)), m_token(token) {}

Sink* Sink::ForChanges(std::shared_ptr<Dispatcher> dispatcher, Dispatcher::Token token,
                       ChangeCallback callback) {
    Sink* sink = new Sink(std::move(dispatcher), token);
    sink->m_changed = std::make_shared<const ChangeCallback>(std::move(callback));
    return sink;
}

Sink* Sink::ForLoss(std::shared_ptr<Dispatcher> dispatcher, Dispatcher::Token token,
                    LostCallback callback) {
    Sink* sink = new Sink(std::move(dispatcher), token);
    sink->m_lost = std::make_shared<const LostCallback>(std::move(callback));
    return sink;
}

HRESULT Sink::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // One pointer serves all three interfaces, so a caller that compares IUnknown pointers sees
    // one object.
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IFeatureSink)
        return E_NOINTERFACE;
    *ppv = static_cast<IFeatureSink*>(this);
    AddRef();
    return S_OK;
}

ULONG Sink::Release() {
    // The decrement's own result is kept: once it is done, another thread's Release may delete the
    // sink, so m_count must not be read again.
    const ULONG count = --m_count;
    if (count == 0)
        delete this;
    return count;
}

HRESULT Sink::GetTypeInfoCount(UINT* count) {
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

// Nothing may be thrown back into Sorvik's threads.
HRESULT Sink::OnFeatureChanged(BSTR feature, VARIANT, LONG id, VARIANT names, VARIANT values) try {
    if (!m_changed)
        return S_OK;
    // Converted before the return, since the string and arrays belong to the caller.
    Change change{ToUtf8(feature), id, ToAttributes(names, values)};
    m_dispatcher->Post(m_token,
                       [callback = m_changed, change = std::move(change)] { (*callback)(change); });
    return S_OK;
} catch (...) {
    return E_OUTOFMEMORY;
}

HRESULT Sink::OnConnectionError(LONG code) try {
    if (!m_lost)
        return S_OK;
    m_dispatcher->Post(m_token, [callback = m_lost, code] { (*callback)(ResultCode(code)); });
    return S_OK;
} catch (...) {
    return E_OUTOFMEMORY;
}

}  // namespace sorvik::detail
