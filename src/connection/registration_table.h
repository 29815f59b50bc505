// What both registration tables share: identifiers issued 1, 2, 3 ... per table and never
// reused, each mapped to its record. Every operation holds the connection's data lock.
#pragma once

#include <map>
#include <vector>

#include "connection/feature_records.h"
#include "messaging/result_code.h"
#include "notification/data_lock.h"

namespace sorvik::core {

class CRegistrationTable {
  public:
    explicit CRegistrationTable(CDataLock& lock) : m_lock(lock) {}
    CRegistrationTable(const CRegistrationTable&) = delete;
    CRegistrationTable& operator=(const CRegistrationTable&) = delete;

    // The registration, with a reference for the caller; null when id is unknown.
    CNotification* Find(LONG id);
    // Releases every record, first detaching it from its feature; the last id stays.
    void Clear();
    // A new array of 4-byte integers in *ids (an empty VARIANT): the identifiers in table order,
    // zero elements for an empty table.
    void ListIds(VARIANT* ids);
    LONG GetCount();

  protected:
    ~CRegistrationTable();

    // EFP_INTERNAL_ERROR, table unchanged, when the next identifier is taken (only after the
    // counter wrapped around).
    EResult AddRecord(IFeatureSink* sink, CFeature* feature, const VARIANT* cookie, LONG* id);
    // Forgets id if present, telling feature (when set) to drop the record as well.
    void RemoveRecord(CFeature* feature, LONG id);
    template <class Test>
    bool AnyRecord(Test test) {
        CDataLockHold hold(m_lock);
        for (const auto& entry : m_records) {
            if (test(*entry.second))
                return true;
        }
        return false;
    }
    // Every record in table order, each keeping the table's reference; the table is empty.
    std::vector<CNotification*> TakeRecords();

    CDataLock& m_lock;

  private:
    void DiscardAll();

    std::map<LONG, CNotification*> m_records;
    LONG m_lastId = 0;
};

}  // namespace sorvik::core
