// The array containers: holder states, resizing, storing, and taking over a caller's variant.
#include "messaging/safe_array.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <new>

#include "support/com_values.h"

using namespace sorvik::core;

namespace {

using sorvik::test::CCheckedVariant;
using sorvik::test::CCountedUnknown;

// A caller's array of strings with the given lower bound.
SAFEARRAY* MakeStrings(std::initializer_list<const OLECHAR*> texts, LONG lowerBound = 0) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, lowerBound, static_cast<ULONG>(texts.size()));
    LONG index = lowerBound;
    for (const OLECHAR* text : texts) {
        CStringHolder s(text);
        // The array stores a copy, so the holder may free its own string. The index counts in the
        // array's own bounds: with lower bound 1, two strings go to 1 and 2.
        EXPECT_EQ(SafeArrayPutElement(array, &index, s.Get()), S_OK);
        ++index;
    }
    return array;
}

// Borrows the object without adding a reference, so the result must not be cleared. A container's
// SetAt copies it and adds the container's own reference, taking refs from 1 to 2.
VARIANT UnknownVariant(IUnknown* unknown) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = unknown;
    return v;
}

// A null element reads as empty text here; tests that must tell the two apart call GetAt directly.
OleStringView At(const CSafeArrayStringData& strings, ULONG index) {
    return BstrView(strings.GetAt(index));
}

// ---------------------------------------------------------------- holder states

TEST(SafeArrayContainers, EmptyHolderOfEveryKind) {
    CSafeArrayStringData strings;
    CSafeArrayVariantData variants;
    CCheckedVariant idsHolder;
    // The integer container keeps its array in a variant that belongs to someone else, so it needs
    // one from the start and that variant must outlive it.
    CSafeArrayLongData ids(idsHolder.v);
    EXPECT_EQ(strings.GetCount(), 0u);
    EXPECT_EQ(variants.GetCount(), 0u);
    EXPECT_EQ(ids.GetCount(), 0u);
    // Reading out of range gives the kind's empty value and no error; only writing reports a code.
    EXPECT_EQ(strings.GetAt(0), nullptr);
    EXPECT_EQ(variants.GetAt(0).vt, VT_EMPTY);
    EXPECT_EQ(ids.GetAt(0), 0);
    EXPECT_EQ(strings.SetAt(0, OLESTR("x")), SAFEARRAY_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(strings.Destroy(), SAFEARRAY_OK);
    EXPECT_EQ(variants.Destroy(), SAFEARRAY_OK);
    EXPECT_EQ(ids.Destroy(), SAFEARRAY_OK);

    // On an empty holder Redim creates the array and sets the variant's type, with null, empty or
    // zero elements.
    ASSERT_EQ(strings.Redim(3), SAFEARRAY_OK);
    ASSERT_EQ(variants.Redim(3), SAFEARRAY_OK);
    ASSERT_EQ(ids.Redim(3), SAFEARRAY_OK);
    EXPECT_EQ(strings.Get().vt, VT_ARRAY | VT_BSTR);
    EXPECT_EQ(variants.Get().vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(idsHolder.v.vt, VT_ARRAY | VT_I4);
    for (ULONG i = 0; i < 3; ++i) {
        EXPECT_EQ(strings.GetAt(i), nullptr) << i;
        EXPECT_EQ(variants.GetAt(i).vt, VT_EMPTY) << i;
        EXPECT_EQ(ids.GetAt(i), 0) << i;
    }
    // Starts at -1 so that a call that wrote nothing could not pass for lower bound 0.
    LONG lower = -1;
    EXPECT_EQ(SafeArrayGetLBound(strings.Get().parray, 1, &lower), S_OK);
    EXPECT_EQ(lower, 0);
}

// The arrays that callers hand over have the element sizes of the build's ABI: a 32-bit host's
// strings and variants are 4 and 16 bytes, a 64-bit host's 8 and 24.
TEST(SafeArrayContainers, ElementSizesOfTheAbi) {
    constexpr bool k32 = sizeof(void*) == 4;
    CSafeArrayStringData strings;
    CSafeArrayVariantData variants;
    ASSERT_EQ(strings.Redim(2), SAFEARRAY_OK);
    ASSERT_EQ(variants.Redim(2), SAFEARRAY_OK);
    EXPECT_EQ(SafeArrayGetElemsize(strings.Get().parray), k32 ? 4u : 8u);
    EXPECT_EQ(SafeArrayGetElemsize(variants.Get().parray), k32 ? 16u : 24u);
    // Array elements are laid out as plain VARIANTs, so both sizes have to agree.
    EXPECT_EQ(sizeof(VARIANT), k32 ? 16u : 24u);
}

TEST(SafeArrayContainers, RedimToZeroLeavesTheCallerEmpty) {
    CCheckedVariant caller;
    CSafeArrayStringData strings;
    ASSERT_EQ(strings.Redim(2), SAFEARRAY_OK);
    ASSERT_EQ(strings.SetAt(1, OLESTR("b")), SAFEARRAY_OK);
    // Size 0 drops the array altogether, so the caller gets an empty variant back and not an array
    // without elements.
    ASSERT_EQ(strings.Redim(0), SAFEARRAY_OK);
    EXPECT_EQ(strings.GetCount(), 0u);
    strings.Detach(caller.v);
    EXPECT_EQ(caller.v.vt, VT_EMPTY);
}

TEST(SafeArrayContainers, GrowKeepsAndShrinkFrees) {
    // Declared before the containers and so destroyed after them: at scope end they still release
    // the references they hold to the first two objects.
    CCountedUnknown objects[5];
    CSafeArrayStringData strings;
    CSafeArrayVariantData variants;
    ASSERT_EQ(strings.Redim(2), SAFEARRAY_OK);
    ASSERT_EQ(variants.Redim(2), SAFEARRAY_OK);
    const OLECHAR* texts[] = {OLESTR("a"), OLESTR("b"), OLESTR("c"), OLESTR("d"), OLESTR("e")};
    for (ULONG i = 0; i < 2; ++i) {
        ASSERT_EQ(strings.SetAt(i, texts[i]), SAFEARRAY_OK);
        ASSERT_EQ(variants.SetAt(i, UnknownVariant(&objects[i])), SAFEARRAY_OK);
    }
    // Growing from 2 to 5 has to carry over the strings and object pointers already stored and
    // leave 2 to 4 empty.
    ASSERT_EQ(strings.Redim(5), SAFEARRAY_OK);
    ASSERT_EQ(variants.Redim(5), SAFEARRAY_OK);
    EXPECT_EQ(At(strings, 0), OLESTR("a"));
    EXPECT_EQ(At(strings, 1), OLESTR("b"));
    EXPECT_EQ(variants.GetAt(1).punkVal, &objects[1]);
    for (ULONG i = 2; i < 5; ++i) {
        EXPECT_EQ(strings.GetAt(i), nullptr) << i;
        EXPECT_EQ(variants.GetAt(i).vt, VT_EMPTY) << i;
        ASSERT_EQ(strings.SetAt(i, texts[i]), SAFEARRAY_OK);
        ASSERT_EQ(variants.SetAt(i, UnknownVariant(&objects[i])), SAFEARRAY_OK);
    }
    ASSERT_EQ(strings.Redim(2), SAFEARRAY_OK);
    ASSERT_EQ(variants.Redim(2), SAFEARRAY_OK);
    EXPECT_EQ(strings.GetCount(), 2u);
    EXPECT_EQ(At(strings, 1), OLESTR("b"));
    // Each object has its own reference and had one more from the container. Shrinking to 2
    // releases elements 2 to 4, so those are back at 1 while the first two stay at 2.
    for (ULONG i = 0; i < 5; ++i)
        EXPECT_EQ(objects[i].refs, i < 2 ? 2u : 1u) << i;
}

TEST(SafeArrayContainers, SetAtTheCountStoresNothing) {
    CCountedUnknown object;
    CSafeArrayStringData strings;
    CSafeArrayVariantData variants;
    ASSERT_EQ(strings.Redim(2), SAFEARRAY_OK);
    ASSERT_EQ(variants.Redim(2), SAFEARRAY_OK);
    // Index 2 with a count of 2 is the first position past the end.
    EXPECT_EQ(strings.SetAt(2, OLESTR("late")), SAFEARRAY_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(variants.SetAt(2, UnknownVariant(&object)), SAFEARRAY_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(object.refs, 1u);  // the copy made for storing was released
    EXPECT_EQ(strings.GetCount(), 2u);
    EXPECT_EQ(strings.GetAt(2), nullptr);
    EXPECT_EQ(variants.GetAt(2).vt, VT_EMPTY);
}

// Freed exactly once: a leak or a double free would stop the sanitizer lane.
TEST(SafeArrayContainers, ReplacingReleasesTheOldElement) {
    CSafeArrayStringData strings;
    ASSERT_EQ(strings.Redim(1), SAFEARRAY_OK);
    ASSERT_EQ(strings.SetAt(0, OLESTR("old")), SAFEARRAY_OK);
    // Only the address is used later, never the text, since the next SetAt frees this string. The
    // addresses are sure to differ only if the new copy is made before the old one is freed.
    BSTR old = strings.GetAt(0);
    ASSERT_EQ(strings.SetAt(0, OLESTR("new")), SAFEARRAY_OK);
    EXPECT_NE(strings.GetAt(0), old);
    EXPECT_EQ(At(strings, 0), OLESTR("new"));
    // The zero in the middle must survive: the view passes a length of 3, where a terminated
    // string would end after the first unit.
    const OLECHAR units[] = {u'n', 0, u'z'};
    ASSERT_EQ(strings.SetAt(0, OleStringView(units, 3)), SAFEARRAY_OK);
    EXPECT_EQ(At(strings, 0), OleStringView(units, 3));

    CCountedUnknown first, second;
    CSafeArrayVariantData variants;
    ASSERT_EQ(variants.Redim(1), SAFEARRAY_OK);
    ASSERT_EQ(variants.SetAt(0, UnknownVariant(&first)), SAFEARRAY_OK);
    EXPECT_EQ(first.refs, 2u);
    ASSERT_EQ(variants.SetAt(0, UnknownVariant(&second)), SAFEARRAY_OK);
    // Replacing gives back the container's reference to the first object, 2 to 1, and takes one on
    // the second.
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(second.refs, 2u);
}

// A list of lists: the stored element owns its own copy of the inner array.
TEST(SafeArrayContainers, VariantElementsAreDeepCopies) {
    CCheckedVariant inner;
    inner.v.vt = VT_ARRAY | VT_BSTR;
    inner.v.parray = MakeStrings({OLESTR("name"), OLESTR("value")});
    CSafeArrayVariantData lists;
    ASSERT_EQ(lists.Redim(2), SAFEARRAY_OK);
    ASSERT_EQ(lists.SetAt(0, inner.v), SAFEARRAY_OK);
    // Copies only the variant's structure, so its array pointer is the one the container's element
    // still owns.
    VARIANT stored = lists.GetAt(0);
    ASSERT_EQ(stored.vt, VT_ARRAY | VT_BSTR);
    EXPECT_NE(stored.parray, inner.v.parray);
    CSafeArrayStringData view;
    // From here the view counts as owner of the element's array. Without the Detach below, the
    // view and the container would both free it.
    ASSERT_EQ(view.Attach(stored), SAFEARRAY_OK);
    EXPECT_EQ(At(view, 1), OLESTR("value"));
    view.Detach(stored);  // the element stays the container's
    EXPECT_EQ(lists.GetAt(1).vt, VT_EMPTY);
    VARIANT bad;
    VariantInit(&bad);
    // A variant cannot hold a bare VT_VARIANT, so the copy made for storing fails. That comes out
    // as an exception, unlike an index out of range, which is a code.
    bad.vt = VT_VARIANT;
    EXPECT_THROW(lists.SetAt(1, bad), CAutomationError);
}

// The plain flavour stores what it is given and leaves the displaced element alone.
TEST(SafeArrayContainers, ComplexDataTakesElementsOver) {
    CSafeArrayComplexData<VT_BSTR, BSTR> strings;
    ASSERT_EQ(strings.Redim(1), SAFEARRAY_OK);
    BSTR first = SysAllocString(OLESTR("first"));
    // No copy is made: the container now owns this very pointer, which is why GetAt gives back the
    // same address.
    ASSERT_EQ(strings.SetAt(0, first), SAFEARRAY_OK);
    EXPECT_EQ(strings.GetAt(0), first);
    BSTR second = SysAllocString(OLESTR("second"));
    ASSERT_EQ(strings.SetAt(0, second), SAFEARRAY_OK);
    EXPECT_EQ(strings.GetAt(0), second);
    SysFreeString(first);  // still ours; second goes with the container
    EXPECT_EQ(strings.SetAt(1, nullptr), SAFEARRAY_INDEX_OUT_OF_RANGE);
}

// ---------------------------------------------------------------- taking over

TEST(SafeArrayContainers, AttachByReferenceActsOnTheCallersArray) {
    SAFEARRAY* callers = MakeStrings({OLESTR("a"), OLESTR("b")});
    CCheckedVariant caller;
    caller.v.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
    caller.v.pparray = &callers;
    {
        CSafeArrayStringData strings;
        ASSERT_EQ(strings.Attach(caller.v), SAFEARRAY_OK);
        // Attach moves the variant into the container and leaves the caller's empty until Detach
        // returns it.
        EXPECT_EQ(caller.v.vt, VT_EMPTY);
        EXPECT_EQ(strings.GetCount(), 2u);
        EXPECT_EQ(At(strings, 1), OLESTR("b"));
        ASSERT_EQ(strings.SetAt(0, OLESTR("written")), SAFEARRAY_OK);
        // Works through the reference, so the caller's own array grows from 2 to 3 elements, as
        // the reads through callers show.
        ASSERT_EQ(strings.Redim(3), SAFEARRAY_OK);
        EXPECT_EQ(callers->rgsabound[0].cElements, 3u);
        EXPECT_EQ(BstrView(static_cast<BSTR*>(callers->pvData)[0]), OLESTR("written"));
        // Puts the reference back into the caller's variant; the array was the caller's all along.
        strings.Detach(caller.v);
    }
    EXPECT_EQ(caller.v.vt, VT_BYREF | VT_ARRAY | VT_BSTR);
    EXPECT_EQ(caller.v.pparray, &callers);
    // Destroying through the reference takes the caller's array and nulls its pointer.
    CSafeArrayStringData strings;
    ASSERT_EQ(strings.Attach(caller.v), SAFEARRAY_OK);
    EXPECT_EQ(strings.Destroy(), SAFEARRAY_OK);
    EXPECT_EQ(callers, nullptr);
    // Destroy also emptied the holder, so Detach returns an empty variant and not a reference to a
    // null array.
    strings.Detach(caller.v);
    EXPECT_EQ(caller.v.vt, VT_EMPTY);
}

// A container that is not detached destroys an attached array, but never a referred one.
TEST(SafeArrayContainers, ScopeEndFreesOnlyWhatIsOwned) {
    SAFEARRAY* callers = MakeStrings({OLESTR("kept")});
    CCheckedVariant byReference, direct;
    byReference.v.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
    byReference.v.pparray = &callers;
    direct.v.vt = VT_ARRAY | VT_BSTR;
    direct.v.parray = MakeStrings({OLESTR("taken")});
    {
        CSafeArrayStringData referring, owning;
        ASSERT_EQ(referring.Attach(byReference.v), SAFEARRAY_OK);
        ASSERT_EQ(owning.Attach(direct.v), SAFEARRAY_OK);
    }
    // Attach had emptied it, so the array was left to the owning container alone and is not freed
    // a second time by this variant.
    EXPECT_EQ(direct.v.vt, VT_EMPTY);
    EXPECT_EQ(BstrView(static_cast<BSTR*>(callers->pvData)[0]), OLESTR("kept"));
    // The referring container left the array alive, so it has to be destroyed here; S_OK also
    // shows that it was still intact.
    EXPECT_EQ(SafeArrayDestroy(callers), S_OK);
}

TEST(SafeArrayContainers, AttachRefusesOtherShapes) {
    CCheckedVariant number, single, lists;
    number.v.vt = VT_I4;
    number.v.lVal = 42;
    single.v.vt = VT_BSTR;
    single.v.bstrVal = SysAllocString(OLESTR("one"));
    lists.v.vt = VT_ARRAY | VT_VARIANT;
    lists.v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    struct CRow {
        const char* name;
        // A reference, so that Attach gets the real variant and any change to it would be seen.
        VARIANT& source;
    } rows[] = {{"number", number.v}, {"single string", single.v}, {"list of lists", lists.v}};
    for (const CRow& row : rows) {
        // A bitwise snapshot for comparison that owns nothing and must not be cleared.
        const VARIANT before = row.source;
        CSafeArrayStringData strings;
        EXPECT_EQ(strings.Attach(row.source), SAFEARRAY_WRONG_TYPE) << row.name;
        EXPECT_EQ(row.source.vt, before.vt) << row.name;
        // Compares the raw value, which stands for the number, the string pointer or the array
        // pointer, depending on the row.
        EXPECT_EQ(row.source.llVal, before.llVal) << row.name;
        EXPECT_EQ(strings.GetCount(), 0u) << row.name;
        EXPECT_EQ(strings.Get().vt, VT_EMPTY) << row.name;
    }
    // A holder that already refers to a caller's array takes nothing else.
    SAFEARRAY* callers = MakeStrings({OLESTR("a")});
    CCheckedVariant reference, more;
    reference.v.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
    reference.v.pparray = &callers;
    more.v.vt = VT_ARRAY | VT_BSTR;
    more.v.parray = MakeStrings({OLESTR("b")});
    CSafeArrayStringData strings;
    ASSERT_EQ(strings.Attach(reference.v), SAFEARRAY_OK);
    // Refused because the holder is a reference; an owned array would be freed and replaced
    // instead.
    EXPECT_EQ(strings.Attach(more.v), SAFEARRAY_WRONG_TYPE);
    EXPECT_EQ(more.v.vt, VT_ARRAY | VT_BSTR);
    // Needed to free the caller's array, since the container's end leaves a referred array alone.
    EXPECT_EQ(strings.Destroy(), SAFEARRAY_OK);
}

TEST(SafeArrayContainers, AttachReplacesAnOwnedArray) {
    CCheckedVariant first, second;
    first.v.vt = second.v.vt = VT_ARRAY | VT_BSTR;
    first.v.parray = MakeStrings({OLESTR("one")});
    second.v.parray = MakeStrings({OLESTR("two"), OLESTR("three")});
    CSafeArrayStringData strings;
    ASSERT_EQ(strings.Attach(first.v), SAFEARRAY_OK);
    ASSERT_EQ(strings.Attach(second.v), SAFEARRAY_OK);  // the first array is freed
    EXPECT_EQ(strings.GetCount(), 2u);
    CCheckedVariant empty;
    // An empty variant is accepted as well and simply frees the array held so far.
    ASSERT_EQ(strings.Attach(empty.v), SAFEARRAY_OK);
    EXPECT_EQ(strings.GetCount(), 0u);
}

// Positions count from the first element, whatever the caller's lower bound.
TEST(SafeArrayContainers, LowerBoundOneReadsFromIndexZero) {
    CCheckedVariant caller;
    caller.v.vt = VT_ARRAY | VT_BSTR;
    caller.v.parray = MakeStrings({OLESTR("first"), OLESTR("second")}, 1);
    CSafeArrayStringData strings;
    ASSERT_EQ(strings.Attach(caller.v), SAFEARRAY_OK);
    EXPECT_EQ(strings.GetCount(), 2u);
    // Index 0 is the array's element 1, and index 1 its element 2.
    EXPECT_EQ(At(strings, 0), OLESTR("first"));
    EXPECT_EQ(At(strings, 1), OLESTR("second"));
    // 2 lies within the array's own bounds of 1 to 2, but positions here stop at the count.
    EXPECT_EQ(strings.GetAt(2), nullptr);
    ASSERT_EQ(strings.Redim(3), SAFEARRAY_OK);
    // Starts at 0 so that the 1 below must come from the array: resizing keeps the caller's lower
    // bound.
    LONG lower = 0;
    EXPECT_EQ(SafeArrayGetLBound(strings.Get().parray, 1, &lower), S_OK);
    EXPECT_EQ(lower, 1);
    strings.Detach(caller.v);
}

TEST(SafeArrayContainers, NullElementEqualsEmptyText) {
    CSafeArrayStringData strings;
    ASSERT_EQ(strings.Redim(2), SAFEARRAY_OK);
    ASSERT_EQ(strings.SetAt(1, static_cast<BSTR>(nullptr)), SAFEARRAY_OK);
    // Null is stored as null and not turned into an allocated empty string.
    EXPECT_EQ(strings.GetAt(1), nullptr);
    EXPECT_EQ(At(strings, 1), OLESTR(""));
    // VarBstrCmp also treats a null string and an empty one as equal.
    EXPECT_EQ(VarBstrCmp(strings.GetAt(1), CStringHolder(OLESTR("")).Get(), 0, 0), VARCMP_EQ);
}

// ---------------------------------------------------------------- failing steps

TEST(SafeArrayContainers, TypedHolderWithoutArray) {
    CCheckedVariant caller;
    caller.v.vt = VT_ARRAY | VT_BSTR;
    caller.v.parray = nullptr;
    CSafeArrayStringData strings;
    // Attach goes by the variant's type alone, so a null array pointer of the right type is
    // accepted.
    ASSERT_EQ(strings.Attach(caller.v), SAFEARRAY_OK);
    EXPECT_EQ(strings.GetCount(), 0u);
    EXPECT_EQ(strings.GetAt(0), nullptr);
    // Differs from an empty holder, which reports an index out of range here and lets Redim create
    // an array. A typed holder without an array refuses both.
    EXPECT_EQ(strings.SetAt(0, OLESTR("x")), SAFEARRAY_NO_ARRAY);
    EXPECT_EQ(strings.Redim(1), SAFEARRAY_NO_ARRAY);
    EXPECT_EQ(strings.Destroy(), SAFEARRAY_OK);
}

TEST(SafeArrayContainers, LockedArrayRefusesDestroyAndLocking) {
    CCheckedVariant caller;
    caller.v.vt = VT_ARRAY | VT_BSTR;
    caller.v.parray = MakeStrings({OLESTR("a")});
    // Kept because Attach empties the caller's variant, while the locks below need the array
    // itself.
    SAFEARRAY* array = caller.v.parray;
    CSafeArrayStringData strings;
    ASSERT_EQ(strings.Attach(caller.v), SAFEARRAY_OK);
    ASSERT_EQ(SafeArrayLock(array), S_OK);
    EXPECT_EQ(strings.Destroy(), SAFEARRAY_DESTROY_FAILED);
    EXPECT_EQ(strings.Redim(4), SAFEARRAY_REDIM_FAILED);
    // Neither refusal lost the array; the holder still has it for a later try.
    EXPECT_EQ(strings.Get().parray, array);
    // Clearing the holder for another attach cannot be reported as a code.
    CCheckedVariant other;
    other.v.vt = VT_ARRAY | VT_BSTR;
    other.v.parray = MakeStrings({OLESTR("b")});
    EXPECT_THROW(strings.Attach(other.v), CAutomationError);
    // The exception comes before anything is taken, so the other array still belongs to its own
    // variant.
    EXPECT_EQ(other.v.vt, VT_ARRAY | VT_BSTR);
    // Lock counts are finite: once exhausted, element access reports a failed lock.
    ULONG taken = 1;
    // The count starts at 1 for the lock already held above, and the bound of 65536 ends the loop
    // if locking never fails.
    while (taken < 0x10000 && SUCCEEDED(SafeArrayLock(array)))
        ++taken;
    EXPECT_EQ(strings.SetAt(0, OLESTR("x")), SAFEARRAY_LOCK_FAILED);
    EXPECT_EQ(strings.GetAt(0), nullptr);
    // Gives back each lock taken, the first one included; a lock left over would keep the
    // container from destroying the array at scope end.
    for (; taken > 0; --taken)
        ASSERT_EQ(SafeArrayUnlock(array), S_OK);
    EXPECT_EQ(At(strings, 0), OLESTR("a"));
}

// ---------------------------------------------------------------- integers

TEST(SafeArrayContainers, LongDataWorksInTheCallersVariant) {
    CCheckedVariant ids;
    {
        CSafeArrayLongData view(ids.v);
        ASSERT_EQ(view.Redim(3), SAFEARRAY_OK);
        for (ULONG i = 0; i < 3; ++i)
            view.GetAt(i) = static_cast<LONG>(10 + i);
        view.GetAt(3) = 99;  // out of range: a scratch cell
        // The scratch cell reads 0 again, so the 99 written to it is not seen by a later call.
        EXPECT_EQ(view.GetAt(3), 0);
        ASSERT_EQ(view.Redim(4), SAFEARRAY_OK);
        // Index 3 is a real element now and starts at 0, not at the 99 written before it existed.
        EXPECT_EQ(view.GetAt(3), 0);
    }
    // The view has ended but the array is still here, since this container does not free what lies
    // in the caller's variant.
    ASSERT_EQ(ids.v.vt, VT_ARRAY | VT_I4);
    const LONG* data = static_cast<LONG*>(ids.v.parray->pvData);
    // The values written through the references that GetAt returned, 10 + 0 and 10 + 2.
    EXPECT_EQ(data[0], 10);
    EXPECT_EQ(data[2], 12);
    CSafeArrayLongData view(ids.v);
    EXPECT_EQ(view.GetCount(), 4u);
    EXPECT_EQ(view.Destroy(), SAFEARRAY_OK);
    // An explicit Destroy does free the array and empties the caller's variant with it.
    EXPECT_EQ(ids.v.vt, VT_EMPTY);
    // Another kind of array in the variant is no array of integers.
    ids.v.vt = VT_ARRAY | VT_BSTR;
    ids.v.parray = MakeStrings({OLESTR("not a number")});
    // The same view notices the exchange because it looks at the caller's variant on each call and
    // checks the type there.
    EXPECT_EQ(view.GetCount(), 0u);
    EXPECT_EQ(view.GetAt(0), 0);
    // Refused instead of replaced, so the strings stay with the variant that owns them.
    EXPECT_EQ(view.Redim(2), SAFEARRAY_NO_ARRAY);
}

}  // namespace
