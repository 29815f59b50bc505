#include "connection/feature_list.h"

#include <sorvik/efp_error.h>

#include <new>

// The owner's data lock is gone by now, and nobody else can reach the list any more.
CFeatureList::~CFeatureList() {
    ReleaseAll();
}

int CFeatureList::Add(OleStringView name) {
    CDataLockHold hold(m_lock);
    CFeature* feature = new (std::nothrow) CFeature(name);
    if (feature == nullptr)
        return EfpCode(EFP_NO_MEMORY);
    m_features.push_back(feature);
    return EfpCode(EFP_SUCCESS);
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

int CFeatureList::Clear() {
    CDataLockHold hold(m_lock);
    ReleaseAll();
    return EfpCode(EFP_SUCCESS);
}

void CFeatureList::ReleaseAll() {
    for (CFeature* feature : m_features) {
        feature->Release();
    }
    m_features.clear();
}

int CFeatureList::ListNotifiedFeatureNames(CSafeArrayStringData& names) {
    CDataLockHold hold(m_lock);
    names.Destroy();
    for (CFeature* feature : m_features) {
        if (!feature->HasNotifications())
            continue;
        Append(names, BstrView(feature->GetName()));
    }
    return EfpCode(EFP_SUCCESS);
}

size_t CFeatureList::GetCount() {
    CDataLockHold hold(m_lock);
    return m_features.size();
}
