#include "automation/dispatch_support.h"

#include "automation/script_arguments.h"
#include "platform/com_ref.h"
#include "platform/typeinfo.h"

namespace sorvik::core {

namespace {

// The method was called (and may have written its out-values) unless Invoke failed before.
bool MethodRan(HRESULT hr) {
    return SUCCEEDED(hr) || hr == DISP_E_EXCEPTION;
}

}  // namespace

HRESULT CDispatchSupport::GetTypeInfoCount(UINT* count) {
    if (count == nullptr)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CDispatchSupport::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) const {
    if (info == nullptr)
        return E_POINTER;
    *info = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    return GetInterfaceTypeInfo(m_itf, lcid, info);
}

HRESULT CDispatchSupport::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                        DISPID* ids) const {
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    CRef<ITypeInfo> info;
    if (const HRESULT hr = GetInterfaceTypeInfo(m_itf, lcid, info.Put()); FAILED(hr))
        return hr;
    return info->GetIDsOfNames(names, count, ids);
}

HRESULT CDispatchSupport::Invoke(void* instance, DISPID id, REFIID riid, LCID lcid, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                 UINT* argErr) const {
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    CRef<ITypeInfo> info;
    if (const HRESULT hr = GetInterfaceTypeInfo(m_itf, lcid, info.Put()); FAILED(hr))
        return hr;
    const CInterfaceDescription* itf = FindInterfaceDescription(m_itf);
    const CMethodDescription* method = itf != nullptr ? FindMethodDescription(*itf, id) : nullptr;
    // Calls the adapter cannot shape are the type information's to refuse.
    if (method == nullptr || params == nullptr || params->cNamedArgs != 0 ||
        params->cArgs != method->params.size() || (params->cArgs > 0 && params->rgvarg == nullptr))
        return info->Invoke(instance, id, flags, params, result, excepInfo, argErr);
    CScriptArguments arguments;
    if (const HRESULT hr = arguments.Adapt(*method, *params); FAILED(hr))
        return hr;
    const HRESULT hr =
        info->Invoke(instance, id, flags, arguments.Get(), result, excepInfo, argErr);
    if (MethodRan(hr))
        arguments.WriteBack();
    return hr;
}

}  // namespace sorvik::core
