#include "connection/connection_check_table.h"

namespace sorvik::core {

EResult CConnectionCheckTable::Add(IFeatureSink* sink, LONG* id) {
    return AddRecord(sink, nullptr, nullptr, id);
}

void CConnectionCheckTable::Remove(LONG id) {
    RemoveRecord(nullptr, id);
}

bool CConnectionCheckTable::ContainsSink(const IFeatureSink* sink) {
    return AnyRecord([&](const CNotification& record) { return record.GetSink() == sink; });
}

}  // namespace sorvik::core
