#include "dispatcher.h"

#include <sorvik/host.h>

#include <algorithm>

namespace sorvik::detail {

std::shared_ptr<CDispatcher> CDispatcher::Create() {
    return std::shared_ptr<CDispatcher>(new CDispatcher());
}

CDispatcher::Token CDispatcher::NewToken() {
    const std::lock_guard lock(m_mutex);
    m_live.insert(m_next);
    return m_next++;
}

void CDispatcher::Post(Token token, std::function<void()> call) {
    const std::lock_guard lock(m_mutex);
    if (m_stopping || !m_live.contains(token))
        return;
    m_queue.emplace_back(token, std::move(call));
    if (!m_thread.joinable()) {
        // The thread keeps its dispatcher alive, since Stop() may leave it running a call.
        m_thread = std::thread([self = shared_from_this()] { self->Run(); });
        m_threadId = m_thread.get_id();
    }
    m_changed.notify_all();
}

void CDispatcher::Cancel(Token token) {
    Queue dropped;
    std::unique_lock lock(m_mutex);
    m_live.erase(token);
    const auto stays = std::stable_partition(
        m_queue.begin(), m_queue.end(), [token](const auto& item) { return item.first != token; });
    std::move(stays, m_queue.end(), std::back_inserter(dropped));
    m_queue.erase(stays, m_queue.end());
    if (!OnThisThread())
        m_changed.wait(lock, [&] { return m_running != token; });
    lock.unlock();
}

void CDispatcher::Stop() {
    Queue dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_queue);
        m_live.clear();
    }
    m_changed.notify_all();
    if (!m_thread.joinable())
        return;
    if (OnThisThread())
        m_thread.detach();
    else
        m_thread.join();
}

void CDispatcher::Run() {
    // Callbacks may call the component: the thread joins the multithreaded apartment.
    const bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            break;
        auto [token, call] = std::move(m_queue.front());
        m_queue.pop_front();
        m_running = token;
        lock.unlock();
        call();
        call = nullptr;
        lock.lock();
        m_running = 0;
        m_changed.notify_all();
    }
    lock.unlock();
    if (initialized)
        CoUninitialize();
}

}  // namespace sorvik::detail
