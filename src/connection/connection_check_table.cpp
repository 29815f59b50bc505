/*
 * Keeps registrations that belong to no feature: the shared registration table receives null where
 * a feature and a cookie would otherwise stand.
 */
#include "connection/connection_check_table.h"

#include <sorvik/efp_error.h>

int CConnectionCheckTable::Add(IFeatureSink* sink, LONG* id) {
    return AddRecord(sink, nullptr, nullptr, id);
}

int CConnectionCheckTable::Remove(LONG id) {
    RemoveRecord(nullptr, id);
    return EfpCode(EFP_SUCCESS);
}

bool CConnectionCheckTable::ContainsSink(const IFeatureSink* sink) {
    return AnyRecord([&](const CNotification& record) { return record.GetSink() == sink; });
}
