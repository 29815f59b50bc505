/*
 * Parks suspended connections and decides when each one goes on. Hold makes one entry per ticket
 * and lists it by deadline and by key, where it has them; Poke, the timer thread and ShutDown all
 * end entries through ResumeLocked. One mutex guards the lists and the stop flag. Tickets are
 * borrowed pointers, so a ticket has to outlive its hold.
 */
#include "holds.h"

#include <microhttpd.h>

#include <algorithm>

namespace controller {

HoldRegistry::HoldRegistry() : timer_([this] { RunTimer(); }) {}

HoldRegistry::~HoldRegistry() {
    ShutDown();
    timer_.join();
}

bool HoldRegistry::Hold(MHD_Connection* connection, HoldTicket& ticket,
                        std::optional<Clock::time_point> deadline, const std::string& key,
                        std::function<bool()> ready) {
    std::lock_guard lock(mutex_);
    // Looked at under the lock: a change that lands after this look finds the entry in Poke.
    if (stopping_) {
        ticket.shutting_down = true;
        return false;
    }
    if (ready && ready()) {
        return false;
    }
    Entry entry{connection, std::nullopt, std::nullopt, std::move(ready)};
    if (entry.ready) {
        entry.filed = by_key_.emplace(key, &ticket);
    }
    if (deadline) {
        entry.timer = deadlines_.emplace(*deadline, &ticket);
        wake_.notify_one();
    }
    entries_.emplace(&ticket, std::move(entry));
    // Suspending under the lock keeps any resume of this connection after its suspension.
    MHD_suspend_connection(connection);
    return true;
}

// The caller holds mutex_, knows the ticket has an entry, and has already set the ticket's flags:
// the handler may run on another thread as soon as the connection resumes.
void HoldRegistry::ResumeLocked(HoldTicket* ticket) {
    auto it = entries_.find(ticket);
    if (it->second.timer) {
        deadlines_.erase(*it->second.timer);
    }
    if (it->second.filed) {
        by_key_.erase(*it->second.filed);
    }
    MHD_Connection* connection = it->second.connection;
    entries_.erase(it);
    MHD_resume_connection(connection);
}

void HoldRegistry::Poke(const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    // Collected first and resumed later, because ResumeLocked erases from by_key_ and would pull
    // the current position from under the loop.
    std::vector<HoldTicket*> ready;
    for (const std::string& key : keys) {
        auto [first, last] = by_key_.equal_range(key);
        for (auto it = first; it != last; ++it) {
            if (entries_.at(it->second).ready()) {
                ready.push_back(it->second);
            }
        }
    }
    // A key given twice finds its holds twice.
    std::sort(ready.begin(), ready.end());
    ready.erase(std::unique(ready.begin(), ready.end()), ready.end());
    for (HoldTicket* ticket : ready) {
        ResumeLocked(ticket);
    }
}

void HoldRegistry::ShutDown() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    while (!entries_.empty()) {
        HoldTicket* ticket = entries_.begin()->first;
        ticket->shutting_down = true;
        ResumeLocked(ticket);
    }
    wake_.notify_one();
}

size_t HoldRegistry::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void HoldRegistry::RunTimer() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (deadlines_.empty()) {
            wake_.wait(lock);
            continue;
        }
        // A copy, since the wait gives up the mutex and the entry may be gone before it returns.
        // Each wake-up starts over from the top, so an earlier deadline or a cancelled one is
        // noticed.
        const auto first = deadlines_.begin()->first;
        if (Clock::now() < first) {
            wake_.wait_until(lock, first);
            continue;
        }
        HoldTicket* ticket = deadlines_.begin()->second;
        ticket->expired = true;
        ResumeLocked(ticket);
    }
}

}  // namespace controller
