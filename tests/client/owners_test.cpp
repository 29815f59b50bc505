// The owners of COM values: each frees what it holds, and Put() frees what it held before the
// out-parameter is filled. The sanitizer lane turns a leak or a double free into a failure.
#include <gtest/gtest.h>
#include <sorvik/owners.h>

#include "support/com_values.h"

namespace sorvik::test {
namespace {

TEST(Owners, ComPtrCountsEveryReferenceOnce) {
    CCountedUnknown first;
    CCountedUnknown second;
    {
        ComPtr<IUnknown> owner = ComPtr<IUnknown>::Adopt(&first);
        ComPtr<IUnknown> copy = owner;
        EXPECT_EQ(first.refs, 2u);
        *copy.Put() = &second;
        EXPECT_EQ(first.refs, 1u) << "Put released the reference it held";
        ComPtr<IUnknown> moved = std::move(owner);
        EXPECT_FALSE(owner);
        EXPECT_EQ(first.refs, 1u);
        moved = std::move(copy);
        EXPECT_EQ(first.refs, 0u) << "the overwritten owner let go";
        EXPECT_EQ(moved.Detach(), &second);
        EXPECT_EQ(second.refs, 1u) << "Detach hands the reference over";
    }
    EXPECT_EQ(second.refs, 1u);
}

TEST(Owners, ValueOwnersFreeWhatTheyHeldBeforeAPut) {
    UniqueBstr text(SysAllocString(OLESTR("first")));
    *text.Put() = SysAllocString(OLESTR("second"));
    EXPECT_EQ(OleString(text.Get()), OLESTR("second"));
    UniqueBstr taken = std::move(text);
    EXPECT_EQ(text.Get(), nullptr);

    UniqueVariant value;
    value.Get()->vt = VT_BSTR;
    value.Get()->bstrVal = SysAllocString(OLESTR("held"));
    // The BSTR has to be freed here: the caller overwrites the VARIANT without looking at it.
    VARIANT* out = value.Put();
    EXPECT_EQ(out->vt, VT_EMPTY) << "an out-parameter starts empty";
    SetTexts(*out, {OLESTR("a"), OLESTR("b")});
    UniqueVariant moved = std::move(value);
    EXPECT_EQ(value.Value().vt, VT_EMPTY);
    EXPECT_EQ(moved.Value().vt, VT_ARRAY | VT_BSTR);
    // A plain VARIANT has no destructor, so the test clears the detached array itself.
    VARIANT detached = moved.Detach();
    EXPECT_EQ(moved.Value().vt, VT_EMPTY);
    VariantClear(&detached);

    UniqueSafeArray array(SafeArrayCreateVector(VT_BSTR, 0, 2));
    *array.Put() = SafeArrayCreateVector(VT_I4, 0, 3);
    ASSERT_NE(array.Get(), nullptr);
    EXPECT_EQ(array.Get()->rgsabound[0].cElements, 3u);
    UniqueSafeArray other;
    other = std::move(array);
    EXPECT_EQ(array.Get(), nullptr);
    EXPECT_NE(other.Get(), nullptr);
}

}  // namespace
}  // namespace sorvik::test
