/*
 * Feeds the event streams and parks the idle ones. Read, called by libmicrohttpd, sends the hub's
 * next event or a keep-alive comment, or else suspends the connection; the ticker thread resumes
 * suspended streams whenever its wait on the hub ends. One mutex guards the set of streams, their
 * suspended flags and m_stopping.
 */
#include "streams.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstring>

namespace sorvik::explorer {
namespace {

using namespace std::chrono_literals;

constexpr auto kKeepAlive = 1s;
// A tick comes a little early or late: a stream that sent within this is not due yet.
constexpr auto kDue = 900ms;

}  // namespace

CStreams::CStreams(CEventHub& hub) : m_hub(hub), m_ticker([this] { Tick(); }) {}

CStreams::~CStreams() {
    Stop();
}

CStream* CStreams::Open(MHD_Connection* connection) {
    const std::lock_guard lock(m_mutex);
    if (m_streams.size() >= kLimit)
        return nullptr;
    // Starts at the hub's next event, so earlier ones are not replayed.
    auto* stream = new CStream{*this, connection, m_hub.Next(), {}, {}};
    m_streams.insert(stream);
    return stream;
}

std::ptrdiff_t CStreams::Read(CStream& stream, char* buffer, std::size_t size) {
    const std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (stream.pending.empty()) {
        if (m_stopping || m_hub.Closed())
            return MHD_CONTENT_READER_END_OF_STREAM;
        if (const std::optional<std::string> event = m_hub.Take(stream.next))
            stream.pending = "data: " + *event + "\n\n";
        else if (now - stream.sent >= kDue)
            stream.pending = ":\n\n";
        else {
            // Flag and suspension change under the mutex that ResumeAll's callers hold, so no tick
            // falls between them.
            stream.suspended = true;
            MHD_suspend_connection(stream.connection);
            return 0;
        }
    }
    const size_t n = std::min(size, stream.pending.size());
    std::memcpy(buffer, stream.pending.data(), n);
    // The rest waits for further reads: 2500 bytes through a buffer of 1024 go out as 1024, 1024
    // and 452.
    stream.pending.erase(0, n);
    stream.sent = now;
    return static_cast<std::ptrdiff_t>(n);
}

void CStreams::Close(CStream* stream) {
    {
        const std::lock_guard lock(m_mutex);
        m_streams.erase(stream);
    }
    delete stream;
}

void CStreams::Stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        ResumeAll();
    }
    m_stopped.notify_all();
    // The mutex is free again here, since Tick needs it to see m_stopping. After a first Stop the
    // thread is no longer joinable, so the destructor's call passes.
    if (m_ticker.joinable())
        m_ticker.join();
}

void CStreams::Tick() {
    std::uint64_t seen = m_hub.Next();
    for (;;) {
        m_hub.WaitPast(seen, kKeepAlive);
        std::unique_lock lock(m_mutex);
        if (m_stopping)
            return;
        ResumeAll();
        // A closed hub no longer waits: the ticks keep their pace without it.
        if (m_hub.Closed())
            m_stopped.wait_for(lock, kKeepAlive, [this] { return m_stopping; });
    }
}

// A suspended connection is neither read nor closed, so its stream is still there.
void CStreams::ResumeAll() {
    for (CStream* stream : m_streams) {
        if (stream->suspended) {
            stream->suspended = false;
            MHD_resume_connection(stream->connection);
        }
    }
}

}  // namespace sorvik::explorer
