#include "connection/feature_records.h"

#include <algorithm>

#include "messaging/safe_array.h"

namespace sorvik::core {

namespace {

std::atomic<LONG> g_liveRecords{0};

}  // namespace

CRefObject::CRefObject() {
    ++g_liveRecords;
}

CRefObject::~CRefObject() {
    --g_liveRecords;
}

LONG CRefObject::GetLiveCount() {
    return g_liveRecords;
}

LONG CRefObject::AddRef() {
    return ++m_count;
}

LONG CRefObject::Release() {
    const LONG count = --m_count;
    if (count == 0)
        delete this;
    return count;
}

CFeature::~CFeature() {
    for (CNotification* record : m_registrations) {
        record->Release();
    }
}

void CFeature::AddNotification(CNotification* record) {
    if (record != nullptr) {
        // Only once it is kept: a push_back that runs short of memory takes no reference.
        m_registrations.push_back(record);
        record->AddRef();
    }
}

void CFeature::RemoveNotification(CNotification* record) {
    const auto found = std::find(m_registrations.begin(), m_registrations.end(), record);
    if (found != m_registrations.end()) {
        m_registrations.erase(found);
        record->Release();
    }
}

// The copy comes first: one that runs short of memory has taken no reference.
std::vector<CNotification*> CFeature::SnapshotNotifications() const {
    std::vector<CNotification*> snapshot(m_registrations);
    for (CNotification* record : snapshot) {
        record->AddRef();
    }
    return snapshot;
}

CNotification::CNotification(IFeatureSink* sink, CFeature* feature, const VARIANT* cookie, LONG id)
    : m_sink(sink), m_feature(feature), m_id(id) {
    VariantInit(&m_cookie);
    // Thrown before any reference is taken, so nothing leaks.
    if (cookie != nullptr)
        ThrowIfFailed(VariantCopy(&m_cookie, const_cast<VARIANT*>(cookie)));
    if (m_feature != nullptr)
        m_feature->AddRef();
    if (m_sink != nullptr)
        m_sink->AddRef();
}

CNotification::~CNotification() {
    if (m_sink != nullptr)
        m_sink->Release();
    if (m_feature != nullptr)
        m_feature->Release();
    VariantClear(&m_cookie);
}

}  // namespace sorvik::core
