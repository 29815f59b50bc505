// Type information on POSIX, made from the descriptions that the module registers when it
// loads; without them late binding fails as an unregistered library would.
#include "platform/typeinfo_backend.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/posix/typeinfo_arguments.h"
#include "platform/same_name.h"

namespace {

// Answers ITypeInfo calls from one interface description: GetIDsOfNames turns names into ids, and
// Invoke uses such an id to find the method, convert the arguments and call it.
class CTypeInfo final : public ITypeInfo {
  public:
    explicit CTypeInfo(const CInterfaceDescription& description) : m_description(description) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // The output is already null here, so a caller that ignores the error does not use a stale
        // pointer.
        if (riid != IID_IUnknown && riid != IID_ITypeInfo)
            return E_NOINTERFACE;
        *ppv = static_cast<ITypeInfo*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the member is gone once the object deletes
        // itself.
        const ULONG count = --m_count;
        if (count == 0)
            delete this;
        return count;
    }

    HRESULT STDMETHODCALLTYPE GetGuid(GUID* guid) override {
        if (guid == nullptr)
            return E_POINTER;
        *guid = *m_description.iid;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

  private:
    // Linear search that ignores ASCII case; the first match wins. The name must not be null, so
    // GetIDsOfNames tests it before calling.
    const CMethodDescription* FindByName(const OLECHAR* name) const {
        for (const CMethodDescription& method : m_description.methods) {
            if (SameName(method.name, name))
                return &method;
        }
        return nullptr;
    }

    // Held by reference, not copied: the description must outlive every type info made from it.
    const CInterfaceDescription& m_description;
    // Made with the catalogue's reference.
    std::atomic<ULONG> m_count{1};
};

HRESULT CTypeInfo::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) {
    if (names == nullptr || ids == nullptr || count == 0)
        return E_INVALIDARG;
    // Filled in up front so that each name left unresolved reads as unknown, also when the method
    // itself is not found.
    for (UINT k = 0; k < count; ++k)
        ids[k] = DISPID_UNKNOWN;
    const CMethodDescription* method = names[0] != nullptr ? FindByName(names[0]) : nullptr;
    if (method == nullptr)
        return DISP_E_UNKNOWNNAME;
    ids[0] = method->id;
    HRESULT hr = S_OK;
    // Names after the first are parameters, and their ids are zero-based positions in declaration
    // order. For a method with parameters a and b, asking for the method and b yields the method's
    // id and 1. One unknown or null name makes the whole call fail, but the remaining names are
    // still resolved.
    for (UINT k = 1; k < count; ++k) {
        for (size_t p = 0; p < method->params.size() && names[k] != nullptr; ++p) {
            if (SameName(method->params[p].name, names[k]))
                ids[k] = static_cast<MEMBERID>(p);
        }
        if (ids[k] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// A method's failing HRESULT reaches the caller in the exception record, as Automation does it.
HRESULT CTypeInfo::Invoke(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params,
                          VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    const CMethodDescription* method = FindMethodDescription(m_description, id);
    // A bit test, so a caller that combines the method flag with others, such as property get, is
    // accepted.
    if (method == nullptr || (flags & DISPATCH_METHOD) == 0)
        return DISP_E_MEMBERNOTFOUND;
    if (instance == nullptr || params == nullptr ||
        (params->cArgs > 0 && params->rgvarg == nullptr))
        return E_INVALIDARG;
    if (params->cNamedArgs != 0)
        return DISP_E_NONAMEDARGS;
    // The count must match exactly, as there are no optional parameters. Take relies on this: it
    // indexes the declared parameters by the caller's argument count.
    if (params->cArgs != method->params.size())
        return DISP_E_BADPARAMCOUNT;
    // Lives until Invoke returns, which keeps the interfaces obtained for the arguments referenced
    // during the call.
    CTypedArguments arguments;
    if (const HRESULT hr = arguments.Take(*method, *params, argErr); FAILED(hr))
        return hr;
    // Reached only once the arguments have been accepted, so earlier errors leave the result
    // untouched. What it held before is not freed.
    if (result != nullptr)
        VariantInit(result);
    const HRESULT hr = method->call(instance, arguments.Get());
    // Success codes other than S_OK, such as S_FALSE, are passed on unchanged.
    if (SUCCEEDED(hr))
        return hr;
    if (excepInfo != nullptr) {
        std::memset(excepInfo, 0, sizeof(*excepInfo));
        excepInfo->scode = hr;
    }
    return DISP_E_EXCEPTION;
}

}  // namespace

// The object starts with a count of one, and that reference passes to the caller, who must release
// it. The locale is ignored.
HRESULT MakeInterfaceTypeInfo(const CInterfaceDescription& description, LCID, ITypeInfo** info) {
    *info = new (std::nothrow) CTypeInfo(description);
    return *info != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Succeeds without doing anything, so callers need no special case for this platform; the path is
// ignored.
HRESULT RegisterModuleTypeLibrary(LPCOLESTR) {
    return S_OK;
}

HRESULT UnregisterModuleTypeLibrary(LPCOLESTR) {
    return S_OK;
}
