// The shared records of a connection: features and registrations, kept alive by counted
// references so that a thread still using one after its collection let go finds it valid.
#pragma once

#include <sorvik/sorvik.h>

#include <atomic>
#include <vector>

#include "messaging/string_holder.h"

namespace sorvik::core {

class CRefObject {
  public:
    CRefObject();
    virtual ~CRefObject();
    CRefObject(const CRefObject&) = delete;
    CRefObject& operator=(const CRefObject&) = delete;

    // Each returns the count after its change; Release destroys the record at 0.
    LONG AddRef();
    LONG Release();

    // Records of any kind alive in this process, so that a leftover one can be seen.
    static LONG GetLiveCount();

  private:
    std::atomic<LONG> m_count{1};
};

class CNotification;

// One feature of the connection. Its registrations are guarded by the owner's data lock, which
// the collections hold around every call.
class CFeature : public CRefObject {
  public:
    explicit CFeature(OleStringView name) : m_name(name) {}
    ~CFeature() override;

    BSTR GetName() const { return m_name.Get(); }

    // Adds a reference on record and keeps it, oldest first.
    void AddNotification(CNotification* record);
    // Drops the first entry of this very record, if any.
    void RemoveNotification(CNotification* record);
    bool HasNotifications() const { return !m_registrations.empty(); }
    // The registrations, oldest first, each with a reference the receiver drops.
    std::vector<CNotification*> SnapshotNotifications() const;

  private:
    CStringHolder m_name;
    std::vector<CNotification*> m_registrations;
};

// One registration: a feature change (with feature and cookie) or a connection check (neither).
class CNotification : public CRefObject {
  public:
    // Holds a reference on feature and on sink when they are set, and a copy of the cookie.
    CNotification(IFeatureSink* sink, CFeature* feature, const VARIANT* cookie, LONG id);
    ~CNotification() override;

    IFeatureSink* GetSink() const { return m_sink; }
    CFeature* GetFeature() const { return m_feature; }
    const VARIANT& GetCookie() const { return m_cookie; }
    LONG GetId() const { return m_id; }

  private:
    IFeatureSink* m_sink;
    CFeature* m_feature;
    VARIANT m_cookie;
    LONG m_id;
};

// Drops a record's reference at the end of a scope.
template <class Record>
class CRecordRef {
  public:
    explicit CRecordRef(Record* record = nullptr) : m_record(record) {}
    ~CRecordRef() {
        if (m_record != nullptr)
            m_record->Release();
    }
    CRecordRef(const CRecordRef&) = delete;
    CRecordRef& operator=(const CRecordRef&) = delete;

    Record* Get() const { return m_record; }
    Record* operator->() const { return m_record; }
    explicit operator bool() const { return m_record != nullptr; }

  private:
    Record* m_record;
};

}  // namespace sorvik::core
