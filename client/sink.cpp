/*
 * Turns the component's event calls into queued calls of a host callback. Each factory sets the
 * callback for its own kind of event, and the other kind is answered with S_OK and dropped.
 */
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

// Nothing may be thrown back into Sorvik's threads.
HRESULT CSink::OnFeatureChanged(BSTR feature, VARIANT, LONG id, VARIANT names, VARIANT values) try {
    if (!m_changed)
        return S_OK;
    // Converted before the call returns, because the string and the arrays belong to the caller
    // and may be freed once it has.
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
    // Captures only the callback and the number, not the sink, so the queued call does not depend
    // on the sink's lifetime.
    m_dispatcher->Post(m_token, [callback = m_lost, code] { (*callback)(ResultCode(code)); });
    return S_OK;
} catch (...) {
    return E_OUTOFMEMORY;
}

}  // namespace sorvik::detail
