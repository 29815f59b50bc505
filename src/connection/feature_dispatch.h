// Handing a feature's values to the caller's sinks. Sinks are called on the dispatching thread,
// never under the data lock, so a sink may call back into its connection.
#pragma once

#include "connection/feature_records.h"
#include "notification/data_lock.h"

namespace sorvik::core {

// One registration's sink, when the record, its feature and its sink are all set. The caller
// holds a reference on record; names and values stay the caller's.
void NotifyOne(CNotification* record, const VARIANT& names, const VARIANT& values);

// Every registration on feature, oldest first, as they stood when the dispatch began: a sink
// that adds or removes a registration changes who is called next time, not now.
void NotifyFeature(CDataLock& lock, CFeature* feature, const VARIANT& names, const VARIANT& values);

}  // namespace sorvik::core
