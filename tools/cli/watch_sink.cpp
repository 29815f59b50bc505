/*
 * Hands events from the thread that calls the sink to the thread that reads them, through a deque
 * guarded by one mutex. Each callback fills a WatchEvent and Push appends it, while Next removes
 * the oldest, so events come out in the order they were queued.
 */
#include "watch_sink.h"

#include "ole_values.h"

namespace sorvik::cli {

std::optional<WatchEvent> WatchSink::Next(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before any waiting, so an event queued earlier returns at once, and
    // a spurious wakeup never reaches front() on an empty deque.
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
    // Notified after the lock is released, so the woken reader need not wait for it.
    m_arrived.notify_one();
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
