// The features a controller offered at Connect, in the order of its answer. Every operation
// holds the connection's data lock for its own duration.
#pragma once

#include <vector>

#include "connection/feature_records.h"
#include "messaging/result_code.h"
#include "messaging/safe_array.h"
#include "notification/data_lock.h"

namespace sorvik::core {

class CFeatureList {
  public:
    explicit CFeatureList(CDataLock& lock) : m_lock(lock) {}
    ~CFeatureList();
    CFeatureList(const CFeatureList&) = delete;
    CFeatureList& operator=(const CFeatureList&) = delete;

    // Appends a feature of this name (duplicates too); EFP_NO_MEMORY when it cannot be made.
    EResult Add(OleStringView name);
    // The first feature of exactly this name, with a reference for the caller; null when none.
    CFeature* FindByName(BSTR name);
    void Clear();
    // The names of the features that have a registration, in list order; names stays empty
    // (no array at all) when none has.
    void ListNotifiedFeatureNames(CSafeArrayStringData& names);
    size_t GetCount();

  private:
    void ReleaseAll();

    CDataLock& m_lock;
    std::vector<CFeature*> m_features;
};

}  // namespace sorvik::core
