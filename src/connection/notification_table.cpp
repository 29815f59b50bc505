/*
 * Adds one stored server context to the registrations of the base table, under the same data lock;
 * adding, removing and searching are passed to the base, which takes the lock itself.
 */
#include "connection/notification_table.h"

#include <sorvik/efp_error.h>

int CNotificationTable::Add(IFeatureSink* sink, CFeature* feature, const VARIANT* cookie,
                            LONG* id) {
    return AddRecord(sink, feature, cookie, id);
}

int CNotificationTable::Remove(CFeature* feature, LONG id) {
    RemoveRecord(feature, id);
    return EfpCode(EFP_SUCCESS);
}

bool CNotificationTable::Contains(const CFeature* feature, const IFeatureSink* sink) {
    return AnyRecord([&](const CNotification& record) {
        return record.GetFeature() == feature && record.GetSink() == sink;
    });
}

int CNotificationTable::Clear() {
    // The base Clear takes this lock again inside this hold, so for other threads registrations
    // and context go in one step.
    CDataLockHold hold(m_lock);
    CRegistrationTable::Clear();
    m_serverContext = CStringHolder();
    return EfpCode(EFP_SUCCESS);
}

void CNotificationTable::GetServerContext(CStringHolder& context) {
    CDataLockHold hold(m_lock);
    context = m_serverContext;
}

void CNotificationTable::SetServerContext(OleStringView context) {
    CDataLockHold hold(m_lock);
    m_serverContext = context;
}
