// Owners of the automation values a test makes, and an object that only counts its references,
// for the suites in and out of the module alike (header only: the Windows lane has no support
// library).
#pragma once

#include <gtest/gtest.h>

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

}  // namespace sorvik::test
