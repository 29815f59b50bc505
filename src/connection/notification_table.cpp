#include "connection/notification_table.h"

namespace sorvik::core {

EResult CNotificationTable::Add(IFeatureSink* sink, CFeature* feature, const VARIANT* cookie,
                                LONG* id) {
    return AddRecord(sink, feature, cookie, id);
}

void CNotificationTable::Remove(CFeature* feature, LONG id) {
    RemoveRecord(feature, id);
}

bool CNotificationTable::Contains(const CFeature* feature, const IFeatureSink* sink) {
    return AnyRecord([&](const CNotification& record) {
        return record.GetFeature() == feature && record.GetSink() == sink;
    });
}

void CNotificationTable::Clear() {
    CDataLockHold hold(m_lock);
    CRegistrationTable::Clear();
    m_serverContext = CStringHolder();
}

void CNotificationTable::GetServerContext(CStringHolder& context) {
    CDataLockHold hold(m_lock);
    context = m_serverContext;
}

void CNotificationTable::SetServerContext(OleStringView context) {
    CDataLockHold hold(m_lock);
    m_serverContext = context;
}

}  // namespace sorvik::core
