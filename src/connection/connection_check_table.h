// The caller's connection-check registrations: sinks told when the controller is lost.
#pragma once

#include <vector>

#include "connection/registration_table.h"
#include "messaging/result_code.h"

namespace sorvik::core {

class CConnectionCheckTable : public CRegistrationTable {
  public:
    explicit CConnectionCheckTable(CDataLock& lock) : CRegistrationTable(lock) {}
    ~CConnectionCheckTable() = default;

    EResult Add(IFeatureSink* sink, LONG* id);
    // Nothing happens for an unknown id.
    void Remove(LONG id);
    bool ContainsSink(const IFeatureSink* sink);
    // Empties the table; the records keep the table's reference for the receiver to drop.
    std::vector<CNotification*> TakeAll() { return TakeRecords(); }
};

}  // namespace sorvik::core
