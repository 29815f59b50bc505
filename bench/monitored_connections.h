// What the benchmarks of watched connections share: the clock of a change's deliveries to many
// sinks, the registration of one feature, and many watched connections at once. Every wait is
// bounded.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "component_calls.h"
#include "connection/fake_sink.h"
#include "messaging/string_holder.h"
#include "support/wait.h"

using namespace sorvik::core;

namespace sorvik::bench {

using test::CFakeSink;

inline constexpr auto kDeliveryBound = std::chrono::seconds(30);

// Counts the changes a set of sinks received and wakes whoever waits for a number of them.
class CDeliveries {
  public:
    void Arrived() {
        {
            std::lock_guard hold(m_lock);
            ++m_count;
            m_times.push_back(Clock::now());
        }
        m_changed.notify_all();
    }
    // False when count deliveries did not arrive within the bound.
    bool WaitFor(size_t count) {
        std::unique_lock hold(m_lock);
        return m_changed.wait_for(hold, kDeliveryBound, [&] { return m_count >= count; });
    }
    size_t Count() {
        std::lock_guard hold(m_lock);
        return m_count;
    }
    std::vector<Clock::time_point> TakeTimes() {
        std::lock_guard hold(m_lock);
        return std::exchange(m_times, {});
    }
    void Watch(CFakeSink& sink) {
        sink.onChange = [this](LONG) { Arrived(); };
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_count = 0;
    std::vector<Clock::time_point> m_times;
};

// Milliseconds from start to each arrival, sorted.
inline std::vector<double> Latencies(Clock::time_point start,
                                     const std::vector<Clock::time_point>& at) {
    std::vector<double> latencies;
    for (const Clock::time_point time : at)
        latencies.push_back(Milliseconds(time - start));
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

inline bool Register(IFeature* connection, CFakeSink& sink, const char16_t* feature) {
    CStringHolder name(feature);
    VARIANT cookie;
    VariantInit(&cookie);
    LONG id = 0;
    LONG result = -1;
    connection->RegisterFeature(&sink, name.Get(), cookie, &id, &result);
    return result == 0;
}

// Many connections at once, each with one registration, so each with its poller holding a long
// poll, to the controllers of a Plant: Connect(i) for the i-th connection, WaitForHeld(count)
// and Change(value) of the watched attribute. Everything is released at the end.
template <class Plant>
class CMonitored {
  public:
    template <class... Arguments>
    explicit CMonitored(size_t count, Arguments&&... arguments)
        : m_plant(std::forward<Arguments>(arguments)...), m_sinks(count) {
        for (CFakeSink& sink : m_sinks)
            m_deliveries.Watch(sink);
    }
    ~CMonitored() { ReleaseAll(std::chrono::minutes(5)); }

    bool ConnectAll() {
        for (size_t i = 0; i < m_sinks.size(); ++i) {
            IFeature* connection = m_plant.Connect(i);
            if (connection == nullptr)
                return false;
            m_connections.push_back(connection);
        }
        return true;
    }
    bool RegisterAll() {
        for (size_t i = 0; i < m_connections.size(); ++i) {
            if (!Register(m_connections[i], m_sinks[i], u"LED"))
                return false;
        }
        return m_plant.WaitForHeld(m_connections.size());
    }
    // One change, and the arrival of each delivery after it was posted, sorted.
    std::vector<double> ChangeOnce(const std::string& value) {
        m_deliveries.TakeTimes();
        const size_t next = m_deliveries.Count() + m_sinks.size();
        const Clock::time_point start = Clock::now();
        m_plant.Change(value);
        if (!m_deliveries.WaitFor(next))
            return {};
        return Latencies(start, m_deliveries.TakeTimes());
    }
    // The first answer after a registration is dropped and asked again, so the first change is
    // a warm-up and the second one is measured; empty unless both reached every sink.
    std::vector<double> MeasuredChange() {
        if (ChangeOnce("Off").empty())
            return {};
        std::vector<double> latencies = ChangeOnce("On");
        if (latencies.size() != m_sinks.size())
            return {};
        return latencies;
    }
    // Releases every connection and waits for the last poller to end; false past the bound.
    bool ReleaseAll(std::chrono::milliseconds bound) {
        for (IFeature* connection : m_connections)
            connection->Release();
        m_connections.clear();
        return test::WaitForThreadCount(m_threadsBefore, bound);
    }
    size_t ThreadsBefore() const { return m_threadsBefore; }
    Plant& Controllers() { return m_plant; }

  private:
    const size_t m_threadsBefore = test::ThreadCount();
    Plant m_plant;
    std::vector<CFakeSink> m_sinks;
    CDeliveries m_deliveries;
    std::vector<IFeature*> m_connections;
};

}  // namespace sorvik::bench
