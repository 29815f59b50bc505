#include "connection/feature_list.h"

#include <sorvik/efp_error.h>

#include <memory>
#include <new>

#include "messaging/host_edge.h"

namespace sorvik::core {

namespace {

struct CReleaser {
    void operator()(CRefObject* record) const { record->Release(); }
};

}  // namespace

// The owner's data lock is gone by now, and nobody else can reach the list any more.
CFeatureList::~CFeatureList() {
    ReleaseAll();
}

EResult CFeatureList::Add(OleStringView name) {
    CDataLockHold hold(m_lock);
    // Short of memory for the record, its name or its place in the list, nothing is kept.
    return GuardedCode([&] {
        std::unique_ptr<CFeature, CReleaser> feature(new (std::nothrow) CFeature(name));
        if (!feature)
            return Result(EFP_NO_MEMORY);
        m_features.push_back(feature.get());
        feature.release();
        return Result(EFP_SUCCESS);
    });
}

CFeature* CFeatureList::FindByName(BSTR name) {
    CDataLockHold hold(m_lock);
    for (CFeature* feature : m_features) {
        if (VarBstrCmp(name, feature->GetName(), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ) {
            feature->AddRef();
            return feature;
        }
    }
    return nullptr;
}

void CFeatureList::Clear() {
    CDataLockHold hold(m_lock);
    ReleaseAll();
}

void CFeatureList::ReleaseAll() {
    for (CFeature* feature : m_features) {
        feature->Release();
    }
    m_features.clear();
}

void CFeatureList::ListNotifiedFeatureNames(CSafeArrayStringData& names) {
    CDataLockHold hold(m_lock);
    names.Destroy();
    for (CFeature* feature : m_features) {
        if (!feature->HasNotifications())
            continue;
        Append(names, BstrView(feature->GetName()));
    }
}

size_t CFeatureList::GetCount() {
    CDataLockHold hold(m_lock);
    return m_features.size();
}

}  // namespace sorvik::core
