/*
 * Keeps one merged record of what the host was told and lets two sources update it: changes from
 * the component and values read back. A value from either goes into the record before the callback
 * runs. A flag set by a read lets the next component change be recognised as its echo.
 */
#include "watch_feed.h"

#include <algorithm>

namespace sorvik::detail {

void CWatchFeed::FromComponent(const Change& change) {
    ++m_deliveries;
    // If a read passed on Value=1 and the component then brings Value=1, the host hears nothing;
    // Value=2 would still go through.
    const bool echo = m_readAhead && !IsNews(change.attributes);
    // Cleared even when the change is news, so one read can silence at most one change.
    m_readAhead = false;
    // Stored for an echo too, because FromRead builds its Change from this feature and id.
    m_told.feature = change.feature;
    m_told.id = change.id;
    if (echo)
        return;
    Remember(change.attributes);
    if (m_callback)
        m_callback(change);
}

void CWatchFeed::FromRead(const Attributes& attributes, std::uint64_t seen) {
    // Nothing came from the component yet, so the read has no registration to speak for.
    if (m_deliveries != seen || m_deliveries == 0 || !IsNews(attributes))
        return;
    Remember(attributes);
    m_readAhead = true;
    if (m_callback)
        m_callback(Change{m_told.feature, m_told.id, attributes});
}

bool CWatchFeed::IsNews(const Attributes& attributes) const {
    return std::any_of(attributes.begin(), attributes.end(), [&](const Attribute& attribute) {
        return std::find(m_told.attributes.begin(), m_told.attributes.end(), attribute) ==
               m_told.attributes.end();
    });
}

void CWatchFeed::Remember(const Attributes& attributes) {
    for (const Attribute& attribute : attributes) {
        // Matches by name alone, so a new value replaces the old one and attributes not mentioned
        // keep theirs.
        const auto known =
            std::find_if(m_told.attributes.begin(), m_told.attributes.end(),
                         [&](const Attribute& told) { return told.name == attribute.name; });
        if (known == m_told.attributes.end())
            m_told.attributes.push_back(attribute);
        else
            known->value = attribute.value;
    }
}

}  // namespace sorvik::detail
