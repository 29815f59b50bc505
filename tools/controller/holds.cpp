/*
 * Keeps connections suspended until a deadline, a change or the shutdown ends the wait. A hold is
 * an entry in m_entries, with optional places in m_deadlines and m_byKey. Poke and the timer
 * thread each pick tickets from one of these indexes, and ResumeLocked then takes the hold out of
 * all of them. One mutex covers the containers, the tickets' flags and the stop flag.
 */
#include "holds.h"

#include <microhttpd.h>

#include <algorithm>

namespace controller {

// m_timer is declared last, so the mutex, condition variable and containers exist before its
// thread starts.
CHoldRegistry::CHoldRegistry() : m_timer([this] { RunTimer(); }) {}

CHoldRegistry::~CHoldRegistry() {
    // RunTimer returns only once m_stopping is set, so joining without this would never end.
    ShutDown();
    m_timer.join();
}

bool CHoldRegistry::Hold(MHD_Connection* connection, CHoldTicket& ticket,
                         std::optional<Clock::time_point> deadline, const std::string& key,
                         std::function<bool()> ready) {
    std::lock_guard lock(m_mutex);
    // Looked at under the lock: a change that lands after this look finds the entry in Poke.
    if (m_stopping) {
        ticket.shuttingDown = true;
        return false;
    }
    if (ready && ready()) {
        return false;
    }
    CHold entry{connection, std::nullopt, std::nullopt, std::move(ready)};
    if (entry.ready) {
        entry.filed = m_byKey.emplace(key, &ticket);
    }
    if (deadline) {
        entry.timer = m_deadlines.emplace(*deadline, &ticket);
        // The new deadline may be earlier than the one the timer sleeps towards.
        m_wake.notify_one();
    }
    m_entries.emplace(&ticket, std::move(entry));
    // Suspending under the lock keeps any resume of this connection after its suspension.
    MHD_suspend_connection(connection);
    return true;
}

// The caller holds m_mutex, and the ticket must still have an entry: the lookup is not checked.
void CHoldRegistry::ResumeLocked(CHoldTicket* ticket) {
    auto it = m_entries.find(ticket);
    if (it->second.timer) {
        m_deadlines.erase(*it->second.timer);
    }
    if (it->second.filed) {
        m_byKey.erase(*it->second.filed);
    }
    MHD_Connection* connection = it->second.connection;
    m_entries.erase(it);
    MHD_resume_connection(connection);
}

void CHoldRegistry::Poke(const std::vector<std::string>& keys) {
    std::lock_guard lock(m_mutex);
    std::vector<CHoldTicket*> ready;
    for (const std::string& key : keys) {
        auto [first, last] = m_byKey.equal_range(key);
        for (auto it = first; it != last; ++it) {
            if (m_entries.at(it->second).ready()) {
                // Collected first, because ResumeLocked erases from the index being walked.
                ready.push_back(it->second);
            }
        }
    }
    // A key given twice finds its holds twice.
    std::sort(ready.begin(), ready.end());
    ready.erase(std::unique(ready.begin(), ready.end()), ready.end());
    for (CHoldTicket* ticket : ready) {
        ResumeLocked(ticket);
    }
}

void CHoldRegistry::ShutDown() {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    while (!m_entries.empty()) {
        CHoldTicket* ticket = m_entries.begin()->first;
        ticket->shuttingDown = true;
        ResumeLocked(ticket);
    }
    m_wake.notify_one();
}

size_t CHoldRegistry::Count() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void CHoldRegistry::RunTimer() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_deadlines.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto first = m_deadlines.begin()->first;
        // Read afresh after each wake, since the earliest hold may have gone or been overtaken.
        if (Clock::now() < first) {
            m_wake.wait_until(lock, first);
            continue;
        }
        CHoldTicket* ticket = m_deadlines.begin()->second;
        ticket->expired = true;
        ResumeLocked(ticket);
    }
}

}  // namespace controller
