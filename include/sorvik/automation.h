// Automation values (BSTR, VARIANT, SAFEARRAY) and their functions: on Windows oleaut32's,
// on POSIX those of libsorvik_runtime.so with the same names, signatures and layouts.
#pragma once

#include <sorvik/com.h>

#ifdef _WIN32
#include <oleauto.h>
#else

typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef double DATE;

enum VARENUM : uint16_t {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];  // cDims entries, the last dimension first
};
typedef SAFEARRAY* LPSAFEARRAY;

#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

// 24 bytes on LP64: the type, three reserved words, then a 16-byte value.
struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        INT intVal;
        UINT uintVal;
        struct {
            PVOID pvRecord;
            PVOID pRecInfo;
        } brecVal;
    };
};
static_assert(sizeof(tagVARIANT) == 24, "VARIANT must keep the runtime ABI");

// VarBstrCmp results.
#define VARCMP_LT 0
#define VARCMP_EQ 1
#define VARCMP_GT 2
#define VARCMP_NULL 3

// Strings: a 32-bit byte length before the first unit and a zero unit after the last.
SORVIK_RUNTIME_API BSTR SysAllocString(const OLECHAR* text);
SORVIK_RUNTIME_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
SORVIK_RUNTIME_API BSTR SysAllocStringByteLen(const char* bytes, UINT length);
SORVIK_RUNTIME_API void SysFreeString(BSTR text);
SORVIK_RUNTIME_API UINT SysStringLen(BSTR text);
SORVIK_RUNTIME_API UINT SysStringByteLen(BSTR text);
// Compares two strings; a null string equals an empty one. flags are accepted and ignored.
SORVIK_RUNTIME_API HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags);

// Variants.
SORVIK_RUNTIME_API void VariantInit(VARIANT* v);
SORVIK_RUNTIME_API HRESULT VariantClear(VARIANT* v);
// Makes dest a deep copy of src (strings and arrays are duplicated); src is not changed.
// Not const, as in oleaut32, so that code written here compiles there.
SORVIK_RUNTIME_API HRESULT VariantCopy(VARIANT* dest, VARIANT* src);

// Arrays of VT_BSTR, VT_VARIANT, VT_I4 and the other fixed-size element types.
SORVIK_RUNTIME_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SORVIK_RUNTIME_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
SORVIK_RUNTIME_API HRESULT SafeArrayDestroy(SAFEARRAY* array);
// Changes the element count of the last dimension; dropped elements are released.
SORVIK_RUNTIME_API HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound);
SORVIK_RUNTIME_API HRESULT SafeArrayLock(SAFEARRAY* array);
SORVIK_RUNTIME_API HRESULT SafeArrayUnlock(SAFEARRAY* array);
SORVIK_RUNTIME_API HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
SORVIK_RUNTIME_API HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
SORVIK_RUNTIME_API UINT SafeArrayGetDim(SAFEARRAY* array);
SORVIK_RUNTIME_API UINT SafeArrayGetElemsize(SAFEARRAY* array);
SORVIK_RUNTIME_API HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
SORVIK_RUNTIME_API HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
SORVIK_RUNTIME_API HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
// Element access by index (one per dimension); strings and variants are copied both ways.
SORVIK_RUNTIME_API HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
SORVIK_RUNTIME_API HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
SORVIK_RUNTIME_API HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
#endif
