/*
 * Hands what the sink is told from the calling thread to the waiting one, under one lock and
 * condition variable. Changes queue up and are taken one by one, while only the latest
 * lost-connection code is kept and reading it does not clear it.
 */
#include "client_sink.h"

#include "ole_values.h"

std::optional<std::wstring> CClientSink::NextChange(std::chrono::seconds bound) {
    std::unique_lock guard(m_lock);
    if (!m_arrived.wait_for(guard, bound, [this] { return !m_changes.empty(); }))
        return std::nullopt;
    std::wstring value = std::move(m_changes.front());
    m_changes.pop_front();
    return value;
}

std::optional<LONG> CClientSink::LostConnection(std::chrono::seconds bound) {
    std::unique_lock guard(m_lock);
    m_arrived.wait_for(guard, bound, [this] { return m_lost.has_value(); });
    return m_lost;
}

HRESULT CClientSink::OnFeatureChanged(BSTR, VARIANT, LONG, VARIANT names, VARIANT values) {
    // A change without the attribute is still queued, as an empty string.
    std::wstring value = AttributeValue(names, values, L"Value").value_or(L"");
    {
        const std::lock_guard guard(m_lock);
        m_changes.push_back(std::move(value));
    }
    m_arrived.notify_all();
    return S_OK;
}

HRESULT CClientSink::OnConnectionError(LONG code) {
    {
        const std::lock_guard guard(m_lock);
        m_lost = code;
    }
    m_arrived.notify_all();
    return S_OK;
}
