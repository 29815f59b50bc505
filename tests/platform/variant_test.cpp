// The runtime's variants through their C API.
#include <gtest/gtest.h>
#include <sorvik/automation.h>

#include <cstring>
#include <string>

#include "platform/runtime_values.h"
#include "support/com_values.h"

namespace {

using namespace sorvik::test;

TEST(RuntimeVariants, InitLeavesEmpty) {
    VARIANT v;
    // The fill pattern makes sure the VT_EMPTY seen below was written by VariantInit and was not
    // just zeroed memory.
    std::memset(&v, 0xCD, sizeof v);
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&v), S_OK);
    // The size is a layout rule as well: tests below index pvData as a plain array of VARIANT, so
    // runtime and callers must agree on the element stride.
    EXPECT_EQ(sizeof(VARIANT), 24u);
}

// Every value type that needs no ownership copies bit for bit and clears to empty.
TEST(RuntimeVariants, FixedSizeValuesCopyBitwise) {
    const VARTYPE types[] = {VT_EMPTY, VT_NULL, VT_I1,  VT_UI1, VT_I2,   VT_UI2,
                             VT_BOOL,  VT_I4,   VT_UI4, VT_INT, VT_UINT, VT_R4,
                             VT_ERROR, VT_I8,   VT_UI8, VT_R8,  VT_DATE};
    for (VARTYPE vt : types) {
        CCheckedVariant src, dest;
        src.v.vt = vt;
        // The full eight bytes of the union are set even for narrow types such as VT_I1, so the
        // llVal comparison also covers bytes that the type itself does not use.
        src.v.llVal = 0x0102030405060708;
        ASSERT_EQ(VariantCopy(&dest.v, &src.v), S_OK) << "vt " << vt;
        EXPECT_EQ(dest.v.vt, vt) << "vt " << vt;
        EXPECT_EQ(dest.v.llVal, src.v.llVal) << "vt " << vt;
        EXPECT_EQ(VariantClear(&dest.v), S_OK) << "vt " << vt;
        EXPECT_EQ(dest.v.vt, VT_EMPTY) << "vt " << vt;
    }
}

TEST(RuntimeVariants, StringsAreDuplicatedAndFreed) {
    CCheckedVariant src, dest;
    const OLECHAR raw[] = {u'p', 0, u'q'};
    src.v.vt = VT_BSTR;
    // The length is passed because raw holds a null in the middle; SysAllocString would stop after
    // the p and the copy would never be tested past it.
    src.v.bstrVal = SysAllocStringLen(raw, 3);
    dest.v.vt = VT_BSTR;
    dest.v.bstrVal = SysAllocString(u"previous");  // freed by the copy
    ASSERT_EQ(VariantCopy(&dest.v, &src.v), S_OK);
    EXPECT_NE(dest.v.bstrVal, src.v.bstrVal);
    EXPECT_EQ(Text(dest.v.bstrVal), std::u16string(raw, 3));
    CCheckedVariant none, fromNone;
    // A null BSTR is a valid empty string. The copy keeps both the type and the null pointer and
    // does not turn it into an allocated string of length zero.
    none.v.vt = VT_BSTR;
    none.v.bstrVal = nullptr;
    ASSERT_EQ(VariantCopy(&fromNone.v, &none.v), S_OK);
    EXPECT_EQ(fromNone.v.vt, VT_BSTR);
    EXPECT_EQ(fromNone.v.bstrVal, nullptr);
}

TEST(RuntimeVariants, InterfacesAreCounted) {
    CCountedUnknown object;
    const VARTYPE types[] = {VT_UNKNOWN, VT_DISPATCH};
    for (VARTYPE vt : types) {
        CCheckedVariant src, dest;
        src.v.vt = vt;
        src.v.punkVal = &object;
        // This reference belongs to src, so the count goes 1, 2 here, 3 after the copy, 2 after
        // clearing dest, and back to 1 when src leaves scope. The second type expects the same 3,
        // so a reference leaked in the first round shows up there too.
        object.AddRef();
        ASSERT_EQ(VariantCopy(&dest.v, &src.v), S_OK) << "vt " << vt;
        EXPECT_EQ(object.refs, 3u) << "vt " << vt;
        EXPECT_EQ(VariantClear(&dest.v), S_OK);
        EXPECT_EQ(object.refs, 2u) << "vt " << vt;
    }
    EXPECT_EQ(object.refs, 1u);
}

// An array of variants holding an array of strings comes back as a fully separate tree.
TEST(RuntimeVariants, ArraysAreCopiedWithAllElements) {
    SAFEARRAY* inner = SafeArrayCreateVector(VT_BSTR, 0, 1);
    UniqueBstr s(SysAllocString(u"leaf"));
    LONG index = 0;
    // SafeArrayPutElement stores its own copy of the string, so s still frees its own. The same
    // holds for the variant put into src below: element keeps inner, and src gets a second array.
    ASSERT_EQ(SafeArrayPutElement(inner, &index, s.get()), S_OK);
    CCheckedVariant element;
    element.v.vt = VT_ARRAY | VT_BSTR;
    element.v.parray = inner;
    CCheckedVariant src, dest;
    src.v.vt = VT_ARRAY | VT_VARIANT;
    src.v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    ASSERT_EQ(SafeArrayPutElement(src.v.parray, &index, &element.v), S_OK);
    ASSERT_EQ(VariantCopy(&dest.v, &src.v), S_OK);
    ASSERT_EQ(dest.v.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_NE(dest.v.parray, src.v.parray);
    const VARIANT& copied = static_cast<VARIANT*>(dest.v.parray->pvData)[0];
    ASSERT_EQ(copied.vt, VT_ARRAY | VT_BSTR);
    // By now there are three string arrays: inner, the one in src and the one in dest. The copied
    // pointer has to differ from both others, or two owners would free the same array.
    EXPECT_NE(copied.parray, inner);
    EXPECT_NE(copied.parray, static_cast<VARIANT*>(src.v.parray->pvData)[0].parray);
    EXPECT_EQ(Text(static_cast<BSTR*>(copied.parray->pvData)[0]), u"leaf");
    // An array type with a null parray is copied as it is, like the null string above.
    CCheckedVariant noArray, fromNoArray;
    noArray.v.vt = VT_ARRAY | VT_I4;
    noArray.v.parray = nullptr;
    ASSERT_EQ(VariantCopy(&fromNoArray.v, &noArray.v), S_OK);
    EXPECT_EQ(fromNoArray.v.vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(fromNoArray.v.parray, nullptr);
}

// A reference is copied as the same reference and never frees what it points to.
TEST(RuntimeVariants, ReferencesAreCopiedAsReferences) {
    // Each target has an owner outside the loop. If clearing src or dest freed what the reference
    // points to, that owner would free it a second time at the end of the test.
    BSTR text = SysAllocString(u"theirs");
    UniqueBstr owner(text);
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 1);
    UniqueArray arrayOwner(array);
    LONG number = 5;
    CCheckedVariant element;
    struct CRow {
        VARTYPE vt;
        // For a string or an array the reference is the address of the variable holding the
        // pointer, hence &text and &array and not the pointers themselves.
        void* target;
    } rows[] = {{VT_BYREF | VT_BSTR, &text},
                {VT_BYREF | VT_ARRAY | VT_BSTR, &array},
                {VT_BYREF | VT_I4, &number},
                {VT_BYREF | VT_VARIANT, &element.v}};
    for (const CRow& row : rows) {
        CCheckedVariant src, dest;
        src.v.vt = row.vt;
        src.v.byref = row.target;
        ASSERT_EQ(VariantCopy(&dest.v, &src.v), S_OK) << "vt " << row.vt;
        EXPECT_EQ(dest.v.vt, row.vt);
        EXPECT_EQ(dest.v.byref, row.target) << "vt " << row.vt;
    }
}

TEST(RuntimeVariants, InvalidTypesAreRefused) {
    // VT_VARIANT is refused only on its own; with VT_BYREF or VT_ARRAY it is valid, as the tests
    // above use it.
    const VARTYPE refused[] = {VT_VARIANT,
                               VT_BYREF | VT_EMPTY,
                               VT_BYREF | VT_NULL,
                               VT_ARRAY | VT_EMPTY,
                               0x8000 | VT_I4,
                               0x1000 | VT_I4,
                               0x0FFF,
                               6 /* currency */};
    for (VARTYPE vt : refused) {
        // A plain VARIANT is enough here: it owns nothing, and the refused VariantClear below
        // leaves vt as it was.
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        CCheckedVariant dest;
        EXPECT_EQ(VariantCopy(&dest.v, &v), DISP_E_BADVARTYPE) << "vt " << vt;
        EXPECT_EQ(dest.v.vt, VT_EMPTY) << "vt " << vt;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << "vt " << vt;
        EXPECT_EQ(v.vt, vt) << "vt " << vt;
    }
}

// Copying an element of dest's own array into dest must not read freed memory.
TEST(RuntimeVariants, CopyFromInsideTheDestination) {
    CCheckedVariant dest;
    dest.v.vt = VT_ARRAY | VT_VARIANT;
    dest.v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    // inner lives in the array that dest owns, so the copy has to duplicate the string before it
    // clears dest. After the copy the array is gone and inner must not be used again.
    VARIANT& inner = static_cast<VARIANT*>(dest.v.parray->pvData)[0];
    inner.vt = VT_BSTR;
    inner.bstrVal = SysAllocString(u"nested");
    ASSERT_EQ(VariantCopy(&dest.v, &inner), S_OK);
    ASSERT_EQ(dest.v.vt, VT_BSTR);
    EXPECT_EQ(Text(dest.v.bstrVal), u"nested");
    // Source and destination are the same variant here; clearing the destination first would
    // destroy the string to be copied.
    EXPECT_EQ(VariantCopy(&dest.v, &dest.v), S_OK);
    EXPECT_EQ(Text(dest.v.bstrVal), u"nested");
}

}  // namespace
