// The page's event streams. A stream with nothing to send is suspended, so that it costs no
// thread and no polling; one thread resumes them all when the hub publishes, and each second,
// when a stream with nothing new sends a comment line that finds a browser that went away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "event_hub.h"

struct MHD_Connection;

namespace sorvik::explorer {

class CStreams;

struct CStream {
    CStreams& owner;
    MHD_Connection* connection;
    std::uint64_t next;
    std::string pending;
    std::chrono::steady_clock::time_point sent;
    bool suspended = false;
};

class CStreams {
  public:
    // Past this many open streams a new one is refused with 503.
    static constexpr std::size_t kLimit = 256;

    explicit CStreams(CEventHub& hub);
    ~CStreams();
    CStreams(const CStreams&) = delete;
    CStreams& operator=(const CStreams&) = delete;

    // A stream for connection, which the answer's content reader serves; none past kLimit.
    CStream* Open(MHD_Connection* connection);
    // The content reader: suspends the connection when there is nothing to send.
    std::ptrdiff_t Read(CStream& stream, char* buffer, std::size_t size);
    void Close(CStream* stream);
    // Resumes every stream for good, each to end at its next read; before the daemon stops.
    void Stop();

  private:
    void Tick();
    void ResumeAll();

    CEventHub& m_hub;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    std::set<CStream*> m_streams;
    bool m_stopping = false;
    std::thread m_ticker;
};

}  // namespace sorvik::explorer
