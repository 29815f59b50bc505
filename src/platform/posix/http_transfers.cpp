// The shared multi handles: each one waits on its sockets with an epoll descriptor of its own
// (through libcurl's socket interface, so that a wake-up costs the sockets that woke, not all
// of them), and is driven by one of the threads that wait on it, leader and followers.
#include "platform/posix/http_transfers.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/posix/http_answer.h"
#include "platform/process_cleanup.h"

namespace sorvik::http {

namespace {

// Transfers one shard takes before the next one opens. A shard costs four descriptors (its
// multi handle's socket pair, its epoll and its wake-up descriptor) and one thread works off
// all of its sockets at a time: a few hundred keep both small.
constexpr int kTransfersPerShard = 128;
constexpr int kEventsPerWait = 64;

int Milliseconds(Clock::duration span) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(span).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

}  // namespace

class CTransferShard {
  public:
    // Null when a descriptor or the multi handle cannot be had.
    static std::unique_ptr<CTransferShard> Make();
    ~CTransferShard();

    bool HasRoom() const { return m_transfers.load() < kTransfersPerShard; }
    bool Add(CExchange& exchange);
    // Ends the transfer, under the lock, from its owner.
    void Stop(CExchange& exchange, CURLcode result);
    bool Wait(CExchange& exchange, const std::function<bool()>& reached,
              const std::function<Clock::time_point()>& deadline);
    void Touch(CExchange& exchange);
    std::mutex& Lock() { return m_lock; }

  private:
    CTransferShard() = default;
    void End(CExchange& exchange, CURLcode result);
    void Step(std::unique_lock<std::mutex>& guard, Clock::time_point until);
    void Act(curl_socket_t socket, int flags);
    void Collect();
    void NotifyTouched();
    void Enlist(CExchange& exchange);
    void Delist(CExchange& exchange);
    void HandOver(CExchange& exchange);
    void Wake();
    void Watch(curl_socket_t socket, int what, bool known);

    static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* shard, void* known);
    static int OnTimer(CURLM* multi, long milliseconds, void* shard);

    std::mutex m_lock;
    CURLM* m_multi = nullptr;
    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<int> m_transfers{0};
    bool m_led = false;                      // a thread drives the multi handle
    bool m_asleep = false;                   // the leader waits on the sockets
    CExchange* m_wanted = nullptr;           // an owner waiting to lead next
    std::optional<Clock::time_point> m_due;  // libcurl's own timer
    CExchange* m_waiting = nullptr;          // owners waiting, the first is the next leader
    CExchange* m_touched = nullptr;          // owners to wake at the end of the step
};

std::unique_ptr<CTransferShard> CTransferShard::Make() {
    std::unique_ptr<CTransferShard> shard(new CTransferShard);
    shard->m_multi = curl_multi_init();
    shard->m_epoll = epoll_create1(EPOLL_CLOEXEC);
    shard->m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shard->m_multi == nullptr || shard->m_epoll < 0 || shard->m_wake < 0)
        return nullptr;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = shard->m_wake;
    if (epoll_ctl(shard->m_epoll, EPOLL_CTL_ADD, shard->m_wake, &event) != 0)
        return nullptr;
    CURLM* multi = shard->m_multi;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, OnSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, shard.get());
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, OnTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, shard.get());
    return shard;
}

CTransferShard::~CTransferShard() {
    if (m_multi != nullptr)
        curl_multi_cleanup(m_multi);
    if (m_wake >= 0)
        close(m_wake);
    if (m_epoll >= 0)
        close(m_epoll);
}

bool CTransferShard::Add(CExchange& exchange) {
    std::lock_guard guard(m_lock);
    curl_easy_setopt(exchange.m_easy, CURLOPT_PRIVATE, &exchange);
    if (curl_multi_add_handle(m_multi, exchange.m_easy) != CURLM_OK)
        return false;
    exchange.m_result = CURLE_OK;
    exchange.m_ended = false;
    exchange.m_running = true;
    ++m_transfers;
    // The new transfer's timer is due at once: a leader asleep on a later one must see it.
    if (m_led)
        Wake();
    return true;
}

void CTransferShard::Stop(CExchange& exchange, CURLcode result) {
    std::lock_guard guard(m_lock);
    End(exchange, result);
    NotifyTouched();
}

void CTransferShard::End(CExchange& exchange, CURLcode result) {
    if (exchange.m_ended || !exchange.m_running)
        return;
    curl_multi_remove_handle(m_multi, exchange.m_easy);
    exchange.m_result = result;
    exchange.m_ended = true;
    --m_transfers;
    Touch(exchange);
}

bool CTransferShard::Wait(CExchange& exchange, const std::function<bool()>& reached,
                          const std::function<Clock::time_point()>& deadline) {
    std::unique_lock guard(m_lock);
    while (!exchange.m_ended && !reached()) {
        const Clock::time_point until = deadline();
        if (Clock::now() >= until) {
            End(exchange, CURLE_OPERATION_TIMEDOUT);
            NotifyTouched();
            break;
        }
        if (!m_led && (m_wanted == nullptr || m_wanted == &exchange)) {
            m_wanted = nullptr;
            m_led = true;
            Step(guard, until);
            m_led = false;
            if (m_wanted != nullptr)
                m_wanted->m_changed.notify_one();
        } else {
            // The newest owner takes the lead from a leader asleep on its sockets, so that an
            // exchange of its own sees its answers first hand rather than after a wake-up by
            // the leader; a leader at work is left to it.
            if (m_led && m_asleep && m_wanted == nullptr) {
                m_wanted = &exchange;
                Wake();
            }
            Enlist(exchange);
            exchange.m_changed.wait_until(guard, until);
            Delist(exchange);
        }
    }
    const bool result = reached();
    HandOver(exchange);
    return result;
}

void CTransferShard::Touch(CExchange& exchange) {
    if (exchange.m_touched)
        return;
    exchange.m_touched = true;
    exchange.m_nextTouched = m_touched;
    m_touched = &exchange;
}

// One wait on the sockets, no longer than until or libcurl's timer, and the work it brings;
// the lock is free while the thread sleeps, so owners may start and stop transfers meanwhile.
void CTransferShard::Step(std::unique_lock<std::mutex>& guard, Clock::time_point until) {
    if (m_due && *m_due < until)
        until = *m_due;
    epoll_event events[kEventsPerWait];
    m_asleep = true;
    guard.unlock();
    const int count =
        epoll_wait(m_epoll, events, kEventsPerWait, Milliseconds(until - Clock::now()));
    guard.lock();
    m_asleep = false;
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_wake) {
            uint64_t drained = 0;
            [[maybe_unused]] const ssize_t got = read(m_wake, &drained, sizeof drained);
            continue;
        }
        const uint32_t what = events[i].events;
        int flags = 0;
        if ((what & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) != 0)
            flags |= CURL_CSELECT_IN;
        if ((what & EPOLLOUT) != 0)
            flags |= CURL_CSELECT_OUT;
        if ((what & EPOLLERR) != 0)
            flags |= CURL_CSELECT_ERR;
        Act(fd, flags);
    }
    if (m_due && Clock::now() >= *m_due) {
        m_due.reset();
        Act(CURL_SOCKET_TIMEOUT, 0);
    }
    Collect();
    NotifyTouched();
}

void CTransferShard::Act(curl_socket_t socket, int flags) {
    int running = 0;
    curl_multi_socket_action(m_multi, socket, flags, &running);
}

void CTransferShard::Collect() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // The message goes away with the handle's removal: read it first.
        const CURLcode result = message->data.result;
        void* exchange = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &exchange);
        End(*static_cast<CExchange*>(exchange), result);
    }
}

void CTransferShard::NotifyTouched() {
    while (CExchange* exchange = m_touched) {
        m_touched = exchange->m_nextTouched;
        exchange->m_touched = false;
        exchange->m_changed.notify_one();
        // The last touch of an ended transfer: from here on its owner may go on without the
        // lock, and may destroy it.
        if (exchange->m_ended)
            exchange->m_running = false;
    }
}

void CTransferShard::Enlist(CExchange& exchange) {
    exchange.m_waiting = true;
    exchange.m_prevWaiting = nullptr;
    exchange.m_nextWaiting = m_waiting;
    if (m_waiting != nullptr)
        m_waiting->m_prevWaiting = &exchange;
    m_waiting = &exchange;
}

void CTransferShard::Delist(CExchange& exchange) {
    if (!exchange.m_waiting)
        return;
    if (exchange.m_prevWaiting != nullptr)
        exchange.m_prevWaiting->m_nextWaiting = exchange.m_nextWaiting;
    else
        m_waiting = exchange.m_nextWaiting;
    if (exchange.m_nextWaiting != nullptr)
        exchange.m_nextWaiting->m_prevWaiting = exchange.m_prevWaiting;
    exchange.m_waiting = false;
}

// Whoever stops waiting without a leader in place wakes a waiting owner to take over: the one
// that asked to lead, or else the newest.
void CTransferShard::HandOver(CExchange& exchange) {
    if (m_wanted == &exchange)
        m_wanted = nullptr;
    if (m_led)
        return;
    if (m_wanted != nullptr)
        m_wanted->m_changed.notify_one();
    else if (m_waiting != nullptr)
        m_waiting->m_changed.notify_one();
}

void CTransferShard::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = write(m_wake, &one, sizeof one);
}

void CTransferShard::Watch(curl_socket_t socket, int what, bool known) {
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, socket, nullptr);
        return;
    }
    epoll_event event{};
    event.events =
        ((what & CURL_POLL_IN) != 0 ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) != 0 ? EPOLLOUT : 0u);
    event.data.fd = socket;
    // A descriptor number libcurl reuses may still be registered, or already gone.
    if (epoll_ctl(m_epoll, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event) != 0)
        epoll_ctl(m_epoll, known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, socket, &event);
    if (!known)
        curl_multi_assign(m_multi, socket, this);
}

int CTransferShard::OnSocket(CURL*, curl_socket_t socket, int what, void* shard, void* known) {
    return Guarded(-1, [&] {
        static_cast<CTransferShard*>(shard)->Watch(socket, what, known != nullptr);
        return 0;
    });
}

int CTransferShard::OnTimer(CURLM*, long milliseconds, void* shard) {
    return Guarded(-1, [&] {
        auto* self = static_cast<CTransferShard*>(shard);
        if (milliseconds < 0)
            self->m_due.reset();
        else
            self->m_due = Clock::now() + std::chrono::milliseconds(milliseconds);
        return 0;
    });
}

namespace {

// The shards, filled in order: a few connections share the first one.
class CShards {
  public:
    // Null when no shard has room and no new one can be made.
    CTransferShard* Pick() {
        std::lock_guard guard(m_lock);
        for (const auto& shard : m_all) {
            if (shard->HasRoom())
                return shard.get();
        }
        try {
            std::unique_ptr<CTransferShard> fresh = CTransferShard::Make();
            if (!fresh)
                return nullptr;
            m_all.push_back(std::move(fresh));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return m_all.back().get();
    }

  private:
    std::mutex m_lock;
    std::vector<std::unique_ptr<CTransferShard>> m_all;
};

CShards& TheShards() {
    static CShards* const shards = CProcessCleanup::Own(new CShards);
    return *shards;
}

}  // namespace

bool CExchange::Start() {
    Stop(CURLE_OK);
    m_shard = TheShards().Pick();
    return m_shard != nullptr && m_shard->Add(*this);
}

// Once a transfer has ended no other thread touches it: its owner goes on without the lock.
bool CExchange::WaitUntil(const std::function<bool()>& reached,
                          const std::function<Clock::time_point()>& deadline) {
    if (m_shard == nullptr || !m_running)
        return reached();
    return m_shard->Wait(*this, reached, deadline);
}

void CExchange::Stop(CURLcode result) {
    if (m_shard != nullptr && m_running)
        m_shard->Stop(*this, result);
}

void CExchange::Locked(const std::function<void()>& action) {
    if (m_shard == nullptr || !m_running) {
        action();
        return;
    }
    std::lock_guard guard(m_shard->Lock());
    action();
}

void CExchange::Touched() {
    m_shard->Touch(*this);
}

}  // namespace sorvik::http
