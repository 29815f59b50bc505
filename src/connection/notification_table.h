// The caller's feature-change registrations, and the server context the controller gave last.
#pragma once

#include "connection/registration_table.h"
#include "messaging/result_code.h"

namespace sorvik::core {

class CNotificationTable : public CRegistrationTable {
  public:
    explicit CNotificationTable(CDataLock& lock) : CRegistrationTable(lock) {}
    ~CNotificationTable() = default;

    // A registration of sink on feature with a copy of cookie; its identifier goes to *id.
    EResult Add(IFeatureSink* sink, CFeature* feature, const VARIANT* cookie, LONG* id);
    // Forgets id if present; feature (the caller's, not the record's) drops the record too.
    void Remove(CFeature* feature, LONG id);
    // This very sink object on this very feature object.
    bool Contains(const CFeature* feature, const IFeatureSink* sink);
    // Also frees the server context.
    void Clear();

    // A copy of the stored context (null when none is stored) into context.
    void GetServerContext(CStringHolder& context);
    void SetServerContext(OleStringView context);

  private:
    CStringHolder m_serverContext;
};

}  // namespace sorvik::core
