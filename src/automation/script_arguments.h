// The scripting adapter of late binding. Scripting languages pass every variable as a VARIANT
// by reference (VT_BYREF|VT_VARIANT) and every array as an array of variants; the methods
// declare typed out-parameters and arrays of strings. This turns the first into the second
// before the call, and the results back after it; the typed forms pass unchanged.
#pragma once

#include <vector>

#include "platform/typeinfo.h"

namespace sorvik::core {

class CScriptArguments {
  public:
    CScriptArguments() = default;
    // Frees whatever the adapter made and did not hand back.
    ~CScriptArguments();
    CScriptArguments(const CScriptArguments&) = delete;
    CScriptArguments& operator=(const CScriptArguments&) = delete;

    // Adapts params (one argument per parameter of method) into Get().
    HRESULT Adapt(const CMethodDescription& method, const DISPPARAMS& params);
    DISPPARAMS* Get() { return &m_params; }
    // Once the method ran: out-values into the caller's variants; for a caller in the scripting
    // form, arrays of strings as arrays of variants.
    void WriteBack();

  private:
    struct CSlot {
        VARIANT owned;               // a temporary that the method sees instead of the caller's
        VARIANT* target = nullptr;   // the caller's variant that receives owned afterwards
        VARIANT* strings = nullptr;  // the caller's variant of a list of strings
    };

    HRESULT AdaptOne(const CParamDescription& param, const VARIANTARG& in, VARIANTARG& out,
                     CSlot& slot);

    std::vector<VARIANTARG> m_args;
    std::vector<CSlot> m_slots;
    DISPPARAMS m_params{};
    // Some argument came in the scripting form.
    bool m_scripting = false;
};

}  // namespace sorvik::core
