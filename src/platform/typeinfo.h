// Type information of our own dual interfaces, for late binding. The module describes each
// interface once when it loads; IDispatch answers from the type information made of it (on
// Windows from the registered type library, with the descriptions still guiding the scripting
// adapter).
#pragma once

#include <span>

#include "platform/oleaut.h"

// One parameter as a late-bound caller passes it.
struct CParamDescription {
    const OLECHAR* name;
    // VT_BSTR, VT_I4, VT_VARIANT or VT_DISPATCH; with VT_BYREF for what the method writes.
    VARTYPE type;
    // For an interface pointer taken in: the interface the method expects, else null.
    const IID* iid;
    // A VARIANT that should hold an array of strings.
    bool stringArray;
};

// Calls one method on instance. args holds one VARIANTARG per parameter in declaration order,
// each of its parameter's type; an interface pointer is already of the parameter's interface.
typedef HRESULT (*MethodCall)(void* instance, VARIANTARG* args);

struct CMethodDescription {
    const OLECHAR* name;
    DISPID id;
    std::span<const CParamDescription> params;
    MethodCall call;
};

struct CInterfaceDescription {
    const IID* iid;
    std::span<const CMethodDescription> methods;
};

// Makes an interface known for the life of the process; describing it again changes nothing.
void RegisterInterfaceDescription(const CInterfaceDescription& description);
// The description of iid; null when none was registered.
const CInterfaceDescription* FindInterfaceDescription(REFIID iid);

// The method of description with dispatch id id; null when there is none.
inline const CMethodDescription* FindMethodDescription(const CInterfaceDescription& description,
                                                       DISPID id) {
    for (const CMethodDescription& method : description.methods) {
        if (method.id == id)
            return &method;
    }
    return nullptr;
}

// The type information of iid with a reference for the caller, made once and kept;
// TYPE_E_LIBNOTREGISTERED when the interface is not known.
HRESULT GetInterfaceTypeInfo(REFIID iid, LCID lcid, ITypeInfo** info);

// The module's type library, registered and removed with the module's own keys. On POSIX the
// descriptions travel inside the module, so there is nothing to do.
HRESULT RegisterModuleTypeLibrary(LPCOLESTR modulePath);
HRESULT UnregisterModuleTypeLibrary(LPCOLESTR modulePath);
