#include "server/plc_object.h"

#include <new>

#include "messaging/sorvik_app.h"

namespace sorvik::server {

HRESULT CPLCObject::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    CPLCObject* object = new (std::nothrow) CPLCObject(outer);
    if (object == nullptr)
        return E_OUTOFMEMORY;
    // Asking the inner unknown bypasses an outer object, so its creator gets the pointer that
    // controls this object's lifetime. If the query fails, the count is still 0 and a plain delete
    // is right.
    const HRESULT hr = object->m_inner.QueryInterface(riid, ppv);
    if (FAILED(hr))
        delete object;
    return hr;
}

CPLCObject::CPLCObject(IUnknown* outer)
    : m_inner(*this), m_controlling(outer != nullptr ? outer : &m_inner), m_plc(core::TheApp()) {}

HRESULT CPLCObject::CInnerUnknown::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    const struct {
        const IID& iid;
        IUnknown* pointer;
    } interfaces[] = {
        {IID_IUnknown, this},
        {IID_IDispatch, static_cast<IPLC*>(&m_object)},
        {IID_IPLC, static_cast<IPLC*>(&m_object)},
        {IID_IPLCHosts, static_cast<IPLCHosts*>(&m_object)},
        {IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(&m_object)},
    };
    for (const auto& entry : interfaces) {
        if (entry.iid == riid) {
            // Through the interface handed out: an aggregated object's counts the outer one.
            entry.pointer->AddRef();
            *ppv = entry.pointer;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

ULONG CPLCObject::CInnerUnknown::AddRef() {
    return ++m_object.m_count;
}

ULONG CPLCObject::CInnerUnknown::Release() {
    const ULONG count = --m_object.m_count;
    // The delete also destroys this inner unknown, a member of the object; only the local count
    // may be used afterwards.
    if (count == 0)
        delete &m_object;
    return count;
}

HRESULT CPLCObject::QueryInterface(REFIID riid, void** ppv) {
    return m_controlling->QueryInterface(riid, ppv);
}

ULONG CPLCObject::AddRef() {
    return m_controlling->AddRef();
}

ULONG CPLCObject::Release() {
    return m_controlling->Release();
}

HRESULT CPLCObject::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IPLC ? S_OK : S_FALSE;
}

HRESULT CPLCObject::Browse(VARIANT* names, VARIANT* states, LONG* result) {
    return m_plc.Browse(names, states, result);
}

HRESULT CPLCObject::Connect(BSTR path, IFeature** connection, VARIANT* featureNames,
                            VARIANT* featureAttributes, LONG* result) {
    return m_plc.Connect(path, connection, featureNames, featureAttributes, result);
}

HRESULT CPLCObject::GetHosts(VARIANT* names, VARIANT* addresses, LONG* result) {
    return m_plc.GetHosts(names, addresses, result);
}

}  // namespace sorvik::server
