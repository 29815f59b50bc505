#include "sink.h"

#include "error.h"
#include "text.h"

namespace sorvik::detail {

CSink::CSink(std::shared_ptr<CDispatcher> dispatcher, CDispatcher::Token token)
    : m_dispatcher(std::move(dispatcher)), m_token(token) {}

CSink* CSink::ForChanges(std::shared_ptr<CDispatcher> dispatcher, CDispatcher::Token token,
                         ChangeCallback callback) {
    CSink* sink = new CSink(std::move(dispatcher), token);
    sink->m_changed = std::make_shared<const ChangeCallback>(std::move(callback));
    return sink;
}

CSink* CSink::ForLoss(std::shared_ptr<CDispatcher> dispatcher, CDispatcher::Token token,
                      LostCallback callback) {
    CSink* sink = new CSink(std::move(dispatcher), token);
    sink->m_lost = std::make_shared<const LostCallback>(std::move(callback));
    return sink;
}

HRESULT CSink::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IFeatureSink)
        return E_NOINTERFACE;
    *ppv = static_cast<IFeatureSink*>(this);
    AddRef();
    return S_OK;
}

ULONG CSink::Release() {
    const ULONG count = --m_count;
    if (count == 0)
        delete this;
    return count;
}

HRESULT CSink::GetTypeInfoCount(UINT* count) {
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

// Nothing may be thrown back into Sorvik's threads.
HRESULT CSink::OnFeatureChanged(BSTR feature, VARIANT, LONG id, VARIANT names, VARIANT values) try {
    if (!m_changed)
        return S_OK;
    Change change{ToUtf8(feature), id, ToAttributes(names, values)};
    m_dispatcher->Post(m_token,
                       [callback = m_changed, change = std::move(change)] { (*callback)(change); });
    return S_OK;
} catch (...) {
    return E_OUTOFMEMORY;
}

HRESULT CSink::OnConnectionError(LONG code) try {
    if (!m_lost)
        return S_OK;
    m_dispatcher->Post(m_token, [callback = m_lost, code] { (*callback)(ResultCode(code)); });
    return S_OK;
} catch (...) {
    return E_OUTOFMEMORY;
}

}  // namespace sorvik::detail
