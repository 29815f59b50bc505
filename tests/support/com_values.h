// Owners of the automation values and interface references a test makes, builders of string
// arrays, and an object that only counts its references, for the suites in and out of the
// module alike (header only: the Windows lane has no support library).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/automation.h"

namespace sorvik::test {

// A VARIANT of the test's, cleared at the end of its scope.
struct Variant {
    VARIANT value;
    Variant() { VariantInit(&value); }
    ~Variant() { VariantClear(&value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// The same for suites of the value functions themselves, where a clear that fails at the end is
// a fault of its own.
struct CheckedVariant {
    VARIANT v;
    CheckedVariant() { VariantInit(&v); }
    ~CheckedVariant() { EXPECT_EQ(VariantClear(&v), S_OK); }
    CheckedVariant(const CheckedVariant&) = delete;
    CheckedVariant& operator=(const CheckedVariant&) = delete;
};

// Counts references so that AddRef and Release pairs can be checked.
struct CountedUnknown : IUnknown {
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// One reference to an interface, released at the end of its scope.
template <class T>
class ComRef {
  public:
    explicit ComRef(T* pointer = nullptr) : m_pointer(pointer) {}
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* Get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    T** Put() {
        Reset();
        return &m_pointer;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    // Takes over the caller's reference on pointer, releasing the one held so far.
    void Attach(T* pointer) {
        Reset();
        m_pointer = pointer;
    }
    void Reset() {
        if (m_pointer != nullptr)
            m_pointer->Release();
        m_pointer = nullptr;
    }

  private:
    T* m_pointer;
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
