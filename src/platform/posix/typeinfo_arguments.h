// The arguments of one late-bound call, taken from DISPPARAMS into the shape the method's call
// expects: one per parameter, in declaration order, each of its parameter's type.
#pragma once

#include <vector>

#include "platform/typeinfo.h"

class CTypedArguments {
  public:
    CTypedArguments() = default;
    // Releases the interface pointers taken for the call.
    ~CTypedArguments();
    CTypedArguments(const CTypedArguments&) = delete;
    CTypedArguments& operator=(const CTypedArguments&) = delete;

    // Takes every argument of params for method; on DISP_E_TYPEMISMATCH argErr (when given)
    // names the argument, counted as DISPPARAMS counts them.
    HRESULT Take(const CMethodDescription& method, const DISPPARAMS& params, UINT* argErr);
    VARIANTARG* Get() { return m_slots.data(); }

  private:
    HRESULT TakeOne(const CParamDescription& param, const VARIANTARG& arg, VARIANTARG& slot);
    HRESULT TakeInteger(const VARIANTARG& arg, VARIANTARG& slot) const;
    HRESULT TakeInterface(const CParamDescription& param, const VARIANTARG& arg, VARIANTARG& slot);

    std::vector<VARIANTARG> m_slots;
    std::vector<IUnknown*> m_interfaces;
};
