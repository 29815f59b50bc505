#include "connection/registration_table.h"

#include <sorvik/efp_error.h>

#include <new>

#include "messaging/safe_array.h"

namespace sorvik::core {

namespace {

// The table's reference goes last: the record holds one on its feature, so both stay alive while
// RemoveNotification runs.
void Discard(CNotification* record) {
    if (CFeature* feature = record->GetFeature())
        feature->RemoveNotification(record);
    record->Release();
}

}  // namespace

// The owner's data lock is gone by now, and nobody else can reach the table any more.
CRegistrationTable::~CRegistrationTable() {
    DiscardAll();
}

CNotification* CRegistrationTable::Find(LONG id) {
    CDataLockHold hold(m_lock);
    const auto found = m_records.find(id);
    if (found == m_records.end())
        return nullptr;
    found->second->AddRef();
    return found->second;
}

void CRegistrationTable::Clear() {
    CDataLockHold hold(m_lock);
    DiscardAll();
}

void CRegistrationTable::DiscardAll() {
    for (const auto& entry : m_records) {
        Discard(entry.second);
    }
    m_records.clear();
}

void CRegistrationTable::ListIds(VARIANT* ids) {
    CDataLockHold hold(m_lock);
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(m_records.size()));
    if (array == nullptr)
        throw std::bad_alloc();
    ids->vt = static_cast<VARTYPE>(VT_ARRAY | VT_I4);
    ids->parray = array;
    CSafeArrayLongData list(*ids);
    ULONG index = 0;
    for (const auto& entry : m_records) {
        list.GetAt(index++) = entry.first;
    }
}

LONG CRegistrationTable::GetCount() {
    CDataLockHold hold(m_lock);
    return static_cast<LONG>(m_records.size());
}

// Running short of memory at any step leaves the table and the feature as they were.
EResult CRegistrationTable::AddRecord(IFeatureSink* sink, CFeature* feature, const VARIANT* cookie,
                                      LONG* id) {
    CDataLockHold hold(m_lock);
    // Unsigned arithmetic: the counter wraps around instead of overflowing.
    const LONG next = static_cast<LONG>(static_cast<ULONG>(m_lastId) + 1);
    if (m_records.count(next) != 0)
        return Result(EFP_INTERNAL_ERROR);
    const CRecordRef<CNotification> record(new CNotification(sink, feature, cookie, next));
    const auto slot = m_records.emplace(next, record.Get()).first;
    if (feature != nullptr) {
        try {
            feature->AddNotification(record.Get());
        } catch (...) {
            m_records.erase(slot);
            throw;
        }
    }
    record->AddRef();  // the table's
    m_lastId = next;
    *id = next;
    return Result(EFP_SUCCESS);
}

void CRegistrationTable::RemoveRecord(CFeature* feature, LONG id) {
    CDataLockHold hold(m_lock);
    const auto found = m_records.find(id);
    if (found == m_records.end())
        return;
    CNotification* record = found->second;
    m_records.erase(found);
    if (feature != nullptr)
        feature->RemoveNotification(record);
    record->Release();
}

std::vector<CNotification*> CRegistrationTable::TakeRecords() {
    CDataLockHold hold(m_lock);
    std::vector<CNotification*> records;
    for (const auto& entry : m_records) {
        records.push_back(entry.second);
    }
    // Emptied only after the copy is whole, so a failed push_back leaves the records with the
    // table.
    m_records.clear();
    return records;
}

}  // namespace sorvik::core
