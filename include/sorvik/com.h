// COM base types for hosts: on Windows the system's, on POSIX Sorvik's own runtime ABI
// (LP64: LONG and ULONG are 32-bit, OLECHAR is UTF-16, interfaces are plain vtables).
#pragma once

#ifdef _WIN32
#include <oaidl.h>
#include <objbase.h>
#else
#include <cstddef>
#include <cstdint>

#define STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT
// C linkage keeps the exported names unmangled, so a host can link to them or look them up by
// plain name; default visibility exports them even when the library is built with hidden symbols.
#define SORVIK_RUNTIME_API extern "C" __attribute__((visibility("default")))

// Fixed-width types instead of long: under LP64 a long has 64 bits, which would widen LONG fields
// and arguments and break the layout that both sides of an interface call share.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint8_t BYTE;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef int32_t HRESULT;
typedef uint32_t LCID;
typedef LONG DISPID;
typedef char16_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef void* PVOID;
typedef void* LPVOID;

// Pastes a u prefix onto a literal: OLESTR("abc") becomes u"abc", an array of char16_t. An L
// prefix would not do, since wchar_t is a distinct type. The argument must be a literal, not a
// variable.
#define OLESTR(s) u##s
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Tests just the sign, so S_FALSE (1) is a success too and a comparison with S_OK is stricter.
// 0x80004005 has its top bit set and becomes negative, a failure.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// HRESULTs are 32-bit signed; the casts keep the familiar hexadecimal spelling.
#define SORVIK_HR(v) static_cast<HRESULT>(static_cast<uint32_t>(v))
#define S_OK SORVIK_HR(0x00000000)
#define S_FALSE SORVIK_HR(0x00000001)
#define E_NOTIMPL SORVIK_HR(0x80004001)
#define E_NOINTERFACE SORVIK_HR(0x80004002)
#define E_POINTER SORVIK_HR(0x80004003)
#define E_FAIL SORVIK_HR(0x80004005)
#define E_UNEXPECTED SORVIK_HR(0x8000FFFF)
#define E_OUTOFMEMORY SORVIK_HR(0x8007000E)
#define E_INVALIDARG SORVIK_HR(0x80070057)
#define CLASS_E_NOAGGREGATION SORVIK_HR(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE SORVIK_HR(0x80040111)
#define REGDB_E_CLASSNOTREG SORVIK_HR(0x80040154)
#define SELFREG_E_CLASS SORVIK_HR(0x80040201)
#define CO_E_ERRORINDLL SORVIK_HR(0x800401F9)
#define DISP_E_UNKNOWNINTERFACE SORVIK_HR(0x80020001)
#define DISP_E_MEMBERNOTFOUND SORVIK_HR(0x80020003)
#define DISP_E_PARAMNOTFOUND SORVIK_HR(0x80020004)
#define DISP_E_TYPEMISMATCH SORVIK_HR(0x80020005)
#define DISP_E_UNKNOWNNAME SORVIK_HR(0x80020006)
#define DISP_E_NONAMEDARGS SORVIK_HR(0x80020007)
#define DISP_E_BADVARTYPE SORVIK_HR(0x80020008)
#define DISP_E_EXCEPTION SORVIK_HR(0x80020009)
#define DISP_E_BADINDEX SORVIK_HR(0x8002000B)
#define DISP_E_ARRAYISLOCKED SORVIK_HR(0x8002000D)
#define DISP_E_BADPARAMCOUNT SORVIK_HR(0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL SORVIK_HR(0x8002000F)
#define TYPE_E_ELEMENTNOTFOUND SORVIK_HR(0x8002802B)

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i])
            return false;
    }
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    return a == b;
}

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch = {
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ITypeInfo = {
    0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The order of the virtual methods is the binary contract: QueryInterface, AddRef and Release take
// vtable slots 0 to 2, and derived interfaces append theirs. Reordering or inserting one breaks
// modules already built. There is no virtual destructor, since it would take slots as well; an
// object ends through Release, not through delete on an interface pointer.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

struct tagVARIANT;
typedef tagVARIANT VARIANT;
typedef tagVARIANT VARIANTARG;

struct DISPPARAMS {
    // For f(a, b, c), cArgs is 3, rgvarg[0] is c and rgvarg[2] is a: argument i stands at
    // rgvarg[cArgs - 1 - i].
    VARIANTARG* rgvarg;  // arguments in reverse order
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// The same C++ type as LPOLESTR, so the compiler does not notice an ordinary string passed as a
// BSTR. UniqueBstr releases its text with SysFreeString, so that text must come from the matching
// allocator.
typedef OLECHAR* BSTR;

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    HRESULT scode;
};

// One bit per kind of call, so that a caller can combine them: a method or property read is 0x1 |
// 0x2 = 0x3. Test with &, not ==.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

#define TYPE_E_LIBNOTREGISTERED SORVIK_HR(0x8002801D)
// The same type as DISPID, so ids found through ITypeInfo can pass through IDispatch unchanged.
typedef DISPID MEMBERID;

// Type information on POSIX: which interface it describes, and late binding to it. The last
// two keep the parameters of their Windows namesakes, so that objects call them alike.
struct ITypeInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGuid(GUID* guid) = 0;
    // names[0] is a member, the others its parameters (ids: their positions); case is ignored.
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
    // Calls member id on instance (a pointer to the described interface); arguments come in
    // reverse order, each of its parameter's type.
    virtual HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID id, WORD flags,
                                             DISPPARAMS* params, VARIANT* result,
                                             EXCEPINFO* excepInfo, UINT* argErr) = 0;
};

// The four methods follow IUnknown's three in slots 3 to 6, so the first own method of an
// interface derived from IDispatch, such as IFeature::GetFeature, has slot 7.
struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                                    LCID lcid, DISPID* ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                             DISPPARAMS* params, VARIANT* result,
                                             EXCEPINFO* excepInfo, UINT* argErr) = 0;
};
#endif
