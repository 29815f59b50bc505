// Owners of the automation values a test makes (its interface references are held in the
// public ComPtr), builders of string arrays, and an object that only counts its references, for
// the suites in and out of the module alike (header only: the Windows lane has no support
// library).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include <sorvik/owners.h>

#include "platform/oleaut.h"

namespace sorvik::test {

// A VARIANT of the test's, cleared at the end of its scope.
struct CVariant {
    VARIANT value;
    CVariant() { VariantInit(&value); }
    ~CVariant() { VariantClear(&value); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;
};

// The same for suites of the value functions themselves, where a clear that fails at the end is
// a fault of its own.
struct CCheckedVariant {
    VARIANT v;
    CCheckedVariant() { VariantInit(&v); }
    ~CCheckedVariant() { EXPECT_EQ(VariantClear(&v), S_OK); }
    CCheckedVariant(const CCheckedVariant&) = delete;
    CCheckedVariant& operator=(const CCheckedVariant&) = delete;
};

// Counts references so that AddRef and Release pairs can be checked.
struct CCountedUnknown : IUnknown {
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

using Texts = std::vector<OleString>;

inline BSTR NewText(const OleString& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// An array of strings (VT_BSTR), or, with asVariants, of variants holding them (a script's);
// an empty list gives an empty array, not VT_EMPTY.
inline void SetTexts(VARIANT& value, const Texts& texts, bool asVariants = false) {
    VariantClear(&value);
    const VARTYPE element = asVariants ? VT_VARIANT : VT_BSTR;
    SAFEARRAY* array = SafeArrayCreateVector(element, 0, static_cast<ULONG>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        LONG index = static_cast<LONG>(i);
        VARIANT item;
        item.vt = VT_BSTR;
        item.bstrVal = NewText(texts[i]);
        SafeArrayPutElement(array, &index, asVariants ? static_cast<void*>(&item) : item.bstrVal);
        VariantClear(&item);
    }
    value.vt = static_cast<VARTYPE>(VT_ARRAY | element);
    value.parray = array;
}

}  // namespace sorvik::test
