// The runtime's arrays through their C API.
#include <gtest/gtest.h>
#include <sorvik/automation.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime_values.h"
#include "support/com_values.h"

namespace {

using namespace sorvik::test;

// ---------------------------------------------------------------- array creation

struct CTypeRow {
    VARTYPE vt;
    ULONG size;
    USHORT flag;
};
// Sizes are those of a 64-bit build: 8 bytes for a pointer and 24 for a VARIANT. The flag tells
// the array how to release its elements, so plain numbers have none.
const CTypeRow kElementTypes[] = {
    {VT_I1, 1, 0},
    {VT_UI1, 1, 0},
    {VT_I2, 2, 0},
    {VT_UI2, 2, 0},
    {VT_BOOL, 2, 0},
    {VT_I4, 4, 0},
    {VT_UI4, 4, 0},
    {VT_INT, 4, 0},
    {VT_UINT, 4, 0},
    {VT_R4, 4, 0},
    {VT_ERROR, 4, 0},
    {VT_I8, 8, 0},
    {VT_UI8, 8, 0},
    {VT_R8, 8, 0},
    {VT_DATE, 8, 0},
    {VT_BSTR, 8, FADF_BSTR},
    {VT_UNKNOWN, 8, FADF_UNKNOWN},
    {VT_DISPATCH, 8, FADF_DISPATCH},
    {VT_VARIANT, 24, FADF_VARIANT},
};

TEST(RuntimeArrays, VectorOfEveryElementType) {
    for (const CTypeRow& row : kElementTypes) {
        // Five elements from a lower bound of -2 end at -2 + 5 - 1 = 2. The negative start catches
        // code that takes indices as unsigned.
        UniqueArray a(SafeArrayCreateVector(row.vt, -2, 5));
        ASSERT_NE(a, nullptr) << "vt " << row.vt;
        VARTYPE vt = 0;
        EXPECT_EQ(SafeArrayGetVartype(a.get(), &vt), S_OK) << "vt " << row.vt;
        EXPECT_EQ(vt, row.vt);
        EXPECT_EQ(SafeArrayGetElemsize(a.get()), row.size) << "vt " << row.vt;
        EXPECT_EQ(SafeArrayGetDim(a.get()), 1u) << "vt " << row.vt;
        // The mask picks out the four element flags, since the array may carry other feature bits
        // that this test does not fix.
        EXPECT_EQ(a->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT),
                  row.flag)
            << "vt " << row.vt;
        LONG lower = 0, upper = 0;
        EXPECT_EQ(SafeArrayGetLBound(a.get(), 1, &lower), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, &upper), S_OK);
        EXPECT_EQ(lower, -2) << "vt " << row.vt;
        EXPECT_EQ(upper, 2) << "vt " << row.vt;
        // Fresh elements must be all zero bytes, 5 * 24 = 120 of them for VARIANT. For the owning
        // types zero means a null pointer or an empty variant, so an array can be destroyed before
        // it is filled.
        const std::vector<uint8_t> zeros(5 * row.size);
        EXPECT_EQ(std::memcmp(a->pvData, zeros.data(), zeros.size()), 0) << "vt " << row.vt;
    }
}

TEST(RuntimeArrays, RefusesTypesWithoutElements) {
    // Types with no value to store, and element types combined with the array or by-reference bit,
    // give a null result.
    const VARTYPE refused[] = {VT_EMPTY, VT_NULL, VT_ARRAY | VT_I4, VT_BYREF | VT_I4, 0x0FFF};
    for (VARTYPE vt : refused) {
        EXPECT_EQ(SafeArrayCreateVector(vt, 0, 1), nullptr) << "vt " << vt;
    }
    SAFEARRAYBOUND bound{1, 0};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    // Three counts of nearly 2^32 multiply to about 2^96, beyond any 64-bit size. The product must
    // be caught as too large, because one that wrapped round could allocate a small block for a
    // huge shape.
    SAFEARRAYBOUND huge[] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, huge), nullptr);
}

TEST(RuntimeArrays, EmptyVectorHasUpperBoundBelowLower) {
    UniqueArray a(SafeArrayCreateVector(VT_BSTR, 1, 0));
    ASSERT_NE(a, nullptr);
    // Starts away from the expected answer, which is 1 + 0 - 1 = 0, so an output left unwritten
    // would show.
    LONG upper = 7;
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, &upper), S_OK);
    EXPECT_EQ(upper, 0);
    // Even the lower bound itself is no valid index when there are no elements.
    LONG index = 1;
    BSTR out = nullptr;
    EXPECT_EQ(SafeArrayGetElement(a.get(), &index, &out), DISP_E_BADINDEX);
}

// Three by two with lower bounds 1 and 10: the first index varies fastest in memory.
TEST(RuntimeArrays, TwoDimensionsAddressedFirstIndexFastest) {
    // Each bound gives the count first and then the lower bound, so the second dimension runs from
    // 10 to 11.
    SAFEARRAYBOUND bounds[] = {{3, 1}, {2, 10}};
    UniqueArray a(SafeArrayCreate(VT_I4, 2, bounds));
    ASSERT_NE(a, nullptr);
    struct CRow {
        UINT dim;
        LONG lower, upper;
    } dims[] = {{1, 1, 3}, {2, 10, 11}};
    for (const CRow& row : dims) {
        LONG lower = 0, upper = 0;
        EXPECT_EQ(SafeArrayGetLBound(a.get(), row.dim, &lower), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(a.get(), row.dim, &upper), S_OK);
        EXPECT_EQ(lower, row.lower) << "dim " << row.dim;
        EXPECT_EQ(upper, row.upper) << "dim " << row.dim;
    }
    LONG lower = 0;
    // Dimensions are numbered from 1, so 0 is refused just like 3, one past the last.
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 0, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 3, &lower), DISP_E_BADINDEX);
    for (LONG j = 10; j <= 11; ++j) {
        for (LONG i = 1; i <= 3; ++i) {
            LONG indices[] = {i, j};
            LONG value = i * 100 + j;
            ASSERT_EQ(SafeArrayPutElement(a.get(), indices, &value), S_OK);
        }
    }
    // The element at (i, j) lies at offset (i - 1) + (j - 10) * 3. For (2, 11) that is 1 + 3 = 4,
    // where 2 * 100 + 11 = 211 stands.
    const LONG expected[] = {110, 210, 310, 111, 211, 311};
    EXPECT_EQ(std::memcmp(a->pvData, expected, sizeof expected), 0);
    // One step below and above each dimension. (4, 10) would give offset 3, which is inside the
    // data but belongs to (1, 11), so each index has to be checked against its own bound and not
    // just the final offset.
    const LONG badIndices[][2] = {{0, 10}, {4, 10}, {1, 9}, {1, 12}};
    for (const auto& bad : badIndices) {
        LONG indices[] = {bad[0], bad[1]};
        LONG value = 0;
        EXPECT_EQ(SafeArrayGetElement(a.get(), indices, &value), DISP_E_BADINDEX)
            << bad[0] << "," << bad[1];
        EXPECT_EQ(SafeArrayPutElement(a.get(), indices, &value), DISP_E_BADINDEX)
            << bad[0] << "," << bad[1];
    }
}

// ---------------------------------------------------------------- elements

TEST(RuntimeArrays, ScalarElementsRoundTrip) {
    UniqueArray ints(SafeArrayCreateVector(VT_I4, 0, 2));
    UniqueArray doubles(SafeArrayCreateVector(VT_R8, 0, 2));
    UniqueArray bytes(SafeArrayCreateVector(VT_UI1, 0, 2));
    // Uses the second element, so an ignored index or a wrong element size would show in the
    // result or in the first element.
    LONG index = 1;
    LONG i4 = -123456, i4Out = 0;
    double r8 = 2.5, r8Out = 0;
    BYTE ui1 = 0xAB, ui1Out = 0;
    ASSERT_EQ(SafeArrayPutElement(ints.get(), &index, &i4), S_OK);
    ASSERT_EQ(SafeArrayPutElement(doubles.get(), &index, &r8), S_OK);
    ASSERT_EQ(SafeArrayPutElement(bytes.get(), &index, &ui1), S_OK);
    ASSERT_EQ(SafeArrayGetElement(ints.get(), &index, &i4Out), S_OK);
    ASSERT_EQ(SafeArrayGetElement(doubles.get(), &index, &r8Out), S_OK);
    ASSERT_EQ(SafeArrayGetElement(bytes.get(), &index, &ui1Out), S_OK);
    EXPECT_EQ(i4Out, i4);
    EXPECT_EQ(r8Out, r8);
    EXPECT_EQ(ui1Out, ui1);
    // The element before the written one is still zero.
    EXPECT_EQ(static_cast<BYTE*>(bytes->pvData)[0], 0);
    // A number has to be read through the pointer, so null is refused here, while a string array
    // takes null as a null string.
    EXPECT_EQ(SafeArrayPutElement(ints.get(), &index, nullptr), E_INVALIDARG);
}

// Strings go in as the pointer itself and come out as a fresh copy, embedded zeros and all.
TEST(RuntimeArrays, StringElementsAreCopiedBothWays) {
    UniqueArray a(SafeArrayCreateVector(VT_BSTR, 0, 2));
    // The zero in the middle needs a copy by stored length; one that stopped at the first zero
    // would keep just "x".
    const OLECHAR raw[] = {u'x', 0, u'y'};
    UniqueBstr given(SysAllocStringLen(raw, 3));
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(a.get(), &index, given.get()), S_OK);
    // This pointer still belongs to the array and must not be freed here.
    BSTR stored = static_cast<BSTR*>(a->pvData)[0];
    EXPECT_NE(stored, given.get());
    EXPECT_EQ(Text(stored), std::u16string(raw, 3));
    // Replacing frees the previous string (ASan reports a leak otherwise).
    ASSERT_EQ(SafeArrayPutElement(a.get(), &index, given.get()), S_OK);
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(a.get(), &index, &out), S_OK);
    // The string read out belongs to the caller, so an owner takes it at once.
    UniqueBstr outOwner(out);
    EXPECT_NE(out, static_cast<BSTR*>(a->pvData)[0]);
    EXPECT_EQ(Text(out), std::u16string(raw, 3));
    // A null element reads as a null string.
    index = 1;
    // Starts as a borrowed, non-null pointer so that the null result is seen to be written. The
    // call overwrites it without freeing it, and the string stays with its owner.
    BSTR none = given.get();
    ASSERT_EQ(SafeArrayGetElement(a.get(), &index, &none), S_OK);
    EXPECT_EQ(none, nullptr);
    // Storing null is allowed for strings and leaves the element empty.
    ASSERT_EQ(SafeArrayPutElement(a.get(), &index, nullptr), S_OK);
}

TEST(RuntimeArrays, InterfaceElementsAreCounted) {
    CCountedUnknown object;
    {
        UniqueArray a(SafeArrayCreateVector(VT_UNKNOWN, 0, 1));
        LONG index = 0;
        // The interface pointer itself is passed, not its address. The array adds its own
        // reference, taking the count from 1 to 2.
        ASSERT_EQ(SafeArrayPutElement(a.get(), &index, static_cast<IUnknown*>(&object)), S_OK);
        EXPECT_EQ(object.refs, 2u);
        IUnknown* out = nullptr;
        ASSERT_EQ(SafeArrayGetElement(a.get(), &index, &out), S_OK);
        EXPECT_EQ(out, &object);
        // Reading an element hands the caller a reference of its own, which the Release below
        // gives back.
        EXPECT_EQ(object.refs, 3u);
        out->Release();
        SAFEARRAY* copy = nullptr;
        ASSERT_EQ(SafeArrayCopy(a.get(), &copy), S_OK);
        // The Release brought the count down to 2, and the copied array holds one more reference
        // for its own element.
        EXPECT_EQ(object.refs, 3u);
        EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
        EXPECT_EQ(object.refs, 2u);
    }
    // Destroying the array releases its element, which leaves just the reference the object began
    // with.
    EXPECT_EQ(object.refs, 1u);
}

TEST(RuntimeArrays, VariantElementsAreDeepCopies) {
    UniqueArray a(SafeArrayCreateVector(VT_VARIANT, 0, 1));
    CCheckedVariant given;
    given.v.vt = VT_BSTR;
    given.v.bstrVal = SysAllocString(u"inner");
    LONG index = 0;
    // A variant goes in by address, unlike strings and interface pointers.
    ASSERT_EQ(SafeArrayPutElement(a.get(), &index, &given.v), S_OK);
    const VARIANT& stored = static_cast<VARIANT*>(a->pvData)[0];
    EXPECT_EQ(stored.vt, VT_BSTR);
    // The array holds a string of its own, and reading makes a third, so the three can be freed
    // independently. A shared pointer would be freed twice.
    EXPECT_NE(stored.bstrVal, given.v.bstrVal);
    CCheckedVariant out;
    ASSERT_EQ(SafeArrayGetElement(a.get(), &index, &out.v), S_OK);
    EXPECT_EQ(out.v.vt, VT_BSTR);
    EXPECT_NE(out.v.bstrVal, stored.bstrVal);
    EXPECT_EQ(Text(out.v.bstrVal), u"inner");
}

// ---------------------------------------------------------------- locks and resizing

TEST(RuntimeArrays, LockedArrayRefusesDestroyAndRedim) {
    // Kept as a raw pointer, since a variant takes hold of the array further down and a
    // UniqueArray would be a second owner.
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(a, nullptr);
    void* data = nullptr;
    // Access to the data counts as a lock, so the explicit lock that follows brings the count to
    // 2.
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    EXPECT_EQ(data, a->pvData);
    ASSERT_EQ(SafeArrayLock(a), S_OK);
    EXPECT_EQ(a->cLocks, 2u);
    SAFEARRAYBOUND bound{4, 0};
    // A lock promises that the data pointer stays good, so neither destroying nor resizing may go
    // ahead.
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayRedim(a, &bound), DISP_E_ARRAYISLOCKED);
    CCheckedVariant holder;
    holder.v.vt = VT_ARRAY | VT_BSTR;
    holder.v.parray = a;
    // The variant keeps its array while it cannot be destroyed.
    EXPECT_EQ(VariantClear(&holder.v), DISP_E_ARRAYISLOCKED);
    // The type must survive the failed clear, or the variant would lose track of an array that
    // still exists.
    EXPECT_EQ(holder.v.vt, VT_ARRAY | VT_BSTR);
    // Each of these two calls takes one lock off, in either order. At zero a further unlock is an
    // error and must not wrap the count round.
    EXPECT_EQ(SafeArrayUnlock(a), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
    // With the locks gone the same resize that failed above succeeds.
    EXPECT_EQ(SafeArrayRedim(a, &bound), S_OK);
}

TEST(RuntimeArrays, RedimKeepsReleasesAndZeroes) {
    UniqueArray a(SafeArrayCreateVector(VT_BSTR, 0, 5));
    for (LONG i = 0; i < 5; ++i) {
        const std::u16string text(1, static_cast<char16_t>(u'a' + i));
        UniqueBstr s(SysAllocString(text.c_str()));
        // The array stores a copy, so the local string can be freed at the end of each pass.
        ASSERT_EQ(SafeArrayPutElement(a.get(), &i, s.get()), S_OK);
    }
    struct CRow {
        ULONG count;
        LONG lower;
        const char16_t* expected;  // first letters kept, '-' for a null string
    } rows[] = {{2, 0, u"ab"}, {4, 1, u"ab--"}, {0, 1, u""}, {3, 0, u"---"}};
    // The rows build on each other. "abcde" is cut to "ab", grown to "ab--" with a new lower
    // bound, emptied, and grown to "---". The last step shows that released strings do not come
    // back when the space is used again.
    for (const CRow& row : rows) {
        SAFEARRAYBOUND bound{row.count, row.lower};
        ASSERT_EQ(SafeArrayRedim(a.get(), &bound), S_OK) << "count " << row.count;
        LONG lower = 9;
        EXPECT_EQ(SafeArrayGetLBound(a.get(), 1, &lower), S_OK);
        EXPECT_EQ(lower, row.lower) << "count " << row.count;
        std::u16string seen;
        for (ULONG i = 0; i < row.count; ++i) {
            BSTR s = static_cast<BSTR*>(a->pvData)[i];
            seen += s == nullptr ? u'-' : s[0];
        }
        EXPECT_EQ(seen, row.expected) << "count " << row.count;
    }
}

TEST(RuntimeArrays, RedimChangesOnlyTheLastDimension) {
    SAFEARRAYBOUND bounds[] = {{2, 0}, {2, 0}};
    UniqueArray a(SafeArrayCreate(VT_I4, 2, bounds));
    for (LONG k = 0; k < 4; ++k)
        static_cast<LONG*>(a->pvData)[k] = k + 1;
    // Only the second dimension's count and lower bound change. As the first index varies fastest,
    // the added elements fall behind the old four, which keep their offsets and are followed by
    // two zeros.
    SAFEARRAYBOUND grown{3, 5};
    ASSERT_EQ(SafeArrayRedim(a.get(), &grown), S_OK);
    const LONG expected[] = {1, 2, 3, 4, 0, 0};
    EXPECT_EQ(std::memcmp(a->pvData, expected, sizeof expected), 0);
    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(a.get(), 2, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a.get(), 2, &upper), S_OK);
    EXPECT_EQ(lower, 5);
    // Three elements from 5 end at 5 + 3 - 1 = 7.
    EXPECT_EQ(upper, 7);
}

// ---------------------------------------------------------------- copies

TEST(RuntimeArrays, CopyIsDeepAndKeepsShape) {
    UniqueArray a(SafeArrayCreateVector(VT_BSTR, 3, 2));
    UniqueBstr s(SysAllocString(u"kept"));
    // With a lower bound of 3, index 4 is the second slot, which the checks below read directly as
    // [1]. The first slot stays null to show that the copy keeps a null string null.
    LONG index = 4;
    ASSERT_EQ(SafeArrayPutElement(a.get(), &index, s.get()), S_OK);
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(SafeArrayCopy(a.get(), &raw), S_OK);
    UniqueArray copy(raw);
    EXPECT_EQ(copy->cDims, 1);
    EXPECT_EQ(copy->fFeatures, a->fFeatures);
    EXPECT_EQ(copy->rgsabound[0].lLbound, 3);
    EXPECT_EQ(copy->rgsabound[0].cElements, 2u);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(copy.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
    BSTR original = static_cast<BSTR*>(a->pvData)[1];
    BSTR copied = static_cast<BSTR*>(copy->pvData)[1];
    // Equal text at another address: both arrays free their strings, so sharing one would free it
    // twice.
    EXPECT_NE(copied, original);
    EXPECT_EQ(Text(copied), u"kept");
    EXPECT_EQ(static_cast<BSTR*>(copy->pvData)[0], nullptr);
    EXPECT_EQ(copy->cLocks, 0u);
}

TEST(RuntimeArrays, NullArgumentsAreRefused) {
    UniqueArray a(SafeArrayCreateVector(VT_I4, 0, 1));
    LONG index = 0, value = 0;
    VARTYPE vt = 0;
    void* data = nullptr;
    SAFEARRAYBOUND bound{1, 0};
    // The calls run while the table is being built, and the loop then compares the stored results.
    // The other arguments in a row are valid where possible, so the null is what gets refused.
    struct CRow {
        const char* name;
        HRESULT result;
    } rows[] = {
        {"Redim array", SafeArrayRedim(nullptr, &bound)},
        {"Redim bound", SafeArrayRedim(a.get(), nullptr)},
        {"Lock", SafeArrayLock(nullptr)},
        {"Unlock", SafeArrayUnlock(nullptr)},
        {"AccessData array", SafeArrayAccessData(nullptr, &data)},
        {"AccessData out", SafeArrayAccessData(a.get(), nullptr)},
        {"UnaccessData", SafeArrayUnaccessData(nullptr)},
        {"GetVartype array", SafeArrayGetVartype(nullptr, &vt)},
        {"GetVartype out", SafeArrayGetVartype(a.get(), nullptr)},
        {"GetLBound array", SafeArrayGetLBound(nullptr, 1, &value)},
        {"GetUBound out", SafeArrayGetUBound(a.get(), 1, nullptr)},
        {"GetElement indices", SafeArrayGetElement(a.get(), nullptr, &value)},
        {"GetElement out", SafeArrayGetElement(a.get(), &index, nullptr)},
        {"PutElement array", SafeArrayPutElement(nullptr, &index, &value)},
        {"Copy out", SafeArrayCopy(a.get(), nullptr)},
        {"VariantClear", VariantClear(nullptr)},
        {"VariantCopy", VariantCopy(nullptr, nullptr)},
    };
    for (const CRow& row : rows)
        EXPECT_EQ(row.result, E_INVALIDARG) << row.name;
    // These two return a plain number and cannot report an error, so a null array counts as 0.
    EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
    EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
    // Like free(): nothing to destroy, and nothing to copy.
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
    // Starts non-null, borrowed from the array above, to show that copying a null array succeeds
    // and also clears the output.
    SAFEARRAY* copy = a.get();
    EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
    EXPECT_EQ(copy, nullptr);
}

}  // namespace
