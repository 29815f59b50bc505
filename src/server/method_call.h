// How late binding calls a method of our interfaces: each parameter's C++ type gives its
// variant type and how it is read from its argument, so the descriptions cannot disagree with
// the vtable. The call goes through the interface's own vtable slot.
#pragma once

#include <sorvik/sorvik.h>

#include <cstddef>
#include <tuple>
#include <utility>

#include "platform/typeinfo.h"

namespace sorvik::server {

template <class T>
struct CParamTraits;

template <>
struct CParamTraits<BSTR> {
    static constexpr VARTYPE kType = VT_BSTR;
    static BSTR From(VARIANTARG& arg) { return arg.bstrVal; }
};
template <>
struct CParamTraits<LONG> {
    static constexpr VARTYPE kType = VT_I4;
    static LONG From(VARIANTARG& arg) { return arg.lVal; }
};
template <>
struct CParamTraits<LONG*> {
    static constexpr VARTYPE kType = VT_BYREF | VT_I4;
    static LONG* From(VARIANTARG& arg) { return arg.plVal; }
};
// A VARIANT passed by value is the caller's, borrowed for the call.
template <>
struct CParamTraits<VARIANT> {
    static constexpr VARTYPE kType = VT_VARIANT;
    static VARIANT From(VARIANTARG& arg) { return arg; }
};
template <>
struct CParamTraits<VARIANT*> {
    static constexpr VARTYPE kType = VT_BYREF | VT_VARIANT;
    static VARIANT* From(VARIANTARG& arg) { return arg.pvarVal; }
};
template <>
struct CParamTraits<IFeatureSink*> {
    static constexpr VARTYPE kType = VT_DISPATCH;
    static constexpr const IID* kIid = &IID_IFeatureSink;
    static IFeatureSink* From(VARIANTARG& arg) { return static_cast<IFeatureSink*>(arg.byref); }
};
// IFeature derives from IDispatch alone, so its pointer is the IDispatch pointer.
template <>
struct CParamTraits<IFeature**> {
    static constexpr VARTYPE kType = VT_BYREF | VT_DISPATCH;
    static IFeature** From(VARIANTARG& arg) { return reinterpret_cast<IFeature**>(arg.ppdispVal); }
};

template <class T>
constexpr const IID* InterfaceOf() {
    if constexpr (requires { CParamTraits<T>::kIid; })
        return CParamTraits<T>::kIid;
    else
        return nullptr;
}

template <auto Method>
struct CMethodCaller;

template <class Itf, class... Args, HRESULT (STDMETHODCALLTYPE Itf::*Method)(Args...)>
struct CMethodCaller<Method> {
    using Arguments = std::tuple<Args...>;
    static constexpr size_t kArity = sizeof...(Args);

    static HRESULT Call(void* instance, VARIANTARG* args) {
        return CallWith(static_cast<Itf*>(instance), args, std::index_sequence_for<Args...>{});
    }

  private:
    template <size_t... I>
    static HRESULT CallWith(Itf* itf, VARIANTARG* args, std::index_sequence<I...>) {
        return (itf->*Method)(CParamTraits<Args>::From(args[I])...);
    }
};

// Parameter index of Method, named name.
template <auto Method, size_t Index>
constexpr CParamDescription Param(const OLECHAR* name, bool stringArray = false) {
    using T = std::tuple_element_t<Index, typename CMethodCaller<Method>::Arguments>;
    return CParamDescription{name, CParamTraits<T>::kType, InterfaceOf<T>(), stringArray};
}

template <auto Method, size_t N>
constexpr CMethodDescription Describe(const OLECHAR* name, DISPID id,
                                      const CParamDescription (&params)[N]) {
    static_assert(N == CMethodCaller<Method>::kArity, "one description per parameter");
    return CMethodDescription{name, id, params, &CMethodCaller<Method>::Call};
}

}  // namespace sorvik::server
