// The IDispatch half of our dual interfaces, shared by both objects: one type information for
// the object's own interface, names and calls answered by it, with the scripting adapter in
// front of Invoke.
#pragma once

#include "platform/oleaut.h"

namespace sorvik::core {

class CDispatchSupport {
  public:
    // itf: the object's own interface, the one that late binding reaches.
    constexpr explicit CDispatchSupport(const IID& itf) : m_itf(itf) {}

    static HRESULT GetTypeInfoCount(UINT* count);
    // DISP_E_BADINDEX for any index but 0; a failure to load comes back unchanged.
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) const;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) const;
    // instance: the object's pointer of the own interface.
    HRESULT Invoke(void* instance, DISPID id, REFIID riid, LCID lcid, WORD flags,
                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) const;

  private:
    const IID& m_itf;
};

}  // namespace sorvik::core
