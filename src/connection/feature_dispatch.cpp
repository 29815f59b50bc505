#include "connection/feature_dispatch.h"

#include <vector>

namespace sorvik::core {

void NotifyOne(CNotification* record, const VARIANT& names, const VARIANT& values) {
    if (record == nullptr || record->GetFeature() == nullptr || record->GetSink() == nullptr)
        return;
    // The sink gets the values by value but must copy what it keeps: the bits stay ours.
    record->GetSink()->OnFeatureChanged(record->GetFeature()->GetName(), record->GetCookie(),
                                        record->GetId(), names, values);
}

void NotifyFeature(CDataLock& lock, CFeature* feature, const VARIANT& names,
                   const VARIANT& values) {
    if (feature == nullptr)
        return;
    std::vector<CNotification*> snapshot;
    {
        CDataLockHold hold(lock);
        snapshot = feature->SnapshotNotifications();
    }
    for (CNotification* record : snapshot) {
        NotifyOne(record, names, values);
    }
    // References are dropped only after the last sink has returned, so a record unregistered by an
    // earlier sink stays valid until its turn.
    for (CNotification* record : snapshot) {
        record->Release();
    }
}

}  // namespace sorvik::core
