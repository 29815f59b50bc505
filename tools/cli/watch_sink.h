// The CLI's IFeatureSink: Sorvik calls it on its poller thread (and on ours for the first
// values), it queues what arrives, and the watch loop takes the events on the main thread.
#pragma once

#include <sorvik/sorvik.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/host_sink.h"

namespace sorvik::cli {

struct WatchEvent {
    bool lost = false;
    LONG code = 0;  // of a lost connection
    std::string feature;
    LONG id = 0;
    std::vector<std::string> names;
    std::vector<std::string> values;
};

class WatchSink final : public common::HostSink {
  public:
    WatchSink() = default;

    // The next event, waiting at most `bound` for one.
    std::optional<WatchEvent> Next(std::chrono::milliseconds bound);

    HRESULT STDMETHODCALLTYPE OnFeatureChanged(BSTR feature, VARIANT cookie, LONG id, VARIANT names,
                                               VARIANT values) override;
    HRESULT STDMETHODCALLTYPE OnConnectionError(LONG code) override;

  private:
    ~WatchSink() override = default;
    void Push(WatchEvent event);

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<WatchEvent> m_events;
};

}  // namespace sorvik::cli
