// What the host of one session watch was told, so that a value read back reaches it only when it
// is news. The component drops the answer of a poll that waited while a registration ran, and
// with it any change the answer carried; the session therefore reads its watched features back
// after registrations, and a feed passes on what differs. Every call but Deliveries runs on the
// dispatcher's thread, in the order of the component's changes and the reads.
#pragma once

#include <sorvik/client.h>

#include <atomic>
#include <cstdint>

namespace sorvik::detail {

class CWatchFeed {
  public:
    explicit CWatchFeed(ChangeCallback callback) : m_callback(std::move(callback)) {}

    // Before the watch is registered on a connection: its first values are always passed on.
    void Registering() { m_readAhead = false; }
    // A change from the component: passed on, unless it repeats what a read passed on already.
    void FromComponent(const Change& change);
    // How many changes the component delivered so far; taken before a read is sent.
    std::uint64_t Deliveries() const { return m_deliveries; }
    // A value read back once the component had delivered `seen` changes: passed on only when the
    // component delivered nothing since, since its word is the newer, and when it differs from
    // what the host was told.
    void FromRead(const Attributes& attributes, std::uint64_t seen);

  private:
    // Whether one of attributes is missing from, or different in, what the host was told.
    bool IsNews(const Attributes& attributes) const;
    void Remember(const Attributes& attributes);

    const ChangeCallback m_callback;
    std::atomic<std::uint64_t> m_deliveries{0};
    Change m_told;             // merged: a controller may report only the changed attributes
    bool m_readAhead = false;  // a read passed on a value that the component may still bring
};

}  // namespace sorvik::detail
