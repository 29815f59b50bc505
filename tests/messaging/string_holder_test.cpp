// CStringHolder: what it copies, when it copies nothing, and what it frees.
#include "messaging/string_holder.h"

#include <gtest/gtest.h>

#include <string>

using namespace sorvik::core;

namespace {

// Takes a length in bytes, which allows strings with an odd byte that no OLECHAR text could
// produce.
BSTR MakeBytes(const char* bytes, UINT length) {
    return SysAllocStringByteLen(bytes, length);
}

TEST(StringHolder, NullHolderReadsAsEmpty) {
    CStringHolder holder;
    EXPECT_TRUE(holder.IsNull());
    EXPECT_EQ(holder.GetLength(), 0u);
    EXPECT_TRUE(holder.View().empty());
    // Null and empty compare as equal, so IsNull is what tells them apart.
    EXPECT_TRUE(holder == OleStringView(OLESTR("")));
    EXPECT_TRUE(holder == CStringHolder(OLESTR("")));
    // Assigning a null pointer leaves the holder null; it does not allocate an empty string.
    holder = static_cast<const OLECHAR*>(nullptr);
    EXPECT_TRUE(holder.IsNull());
}

TEST(StringHolder, TextIsCopiedUpToItsTerminator) {
    const OLECHAR withZero[] = {u'a', u'b', 0, u'c', 0};
    struct CRow {
        const char* name;
        const OLECHAR* text;
        OleStringView expected;
    } rows[] = {
        {"plain", OLESTR("host-1f"), OLESTR("host-1f")},
        {"empty", OLESTR(""), OLESTR("")},
        {"stops at zero", withZero, OLESTR("ab")},
    };
    for (const CRow& row : rows) {
        CStringHolder constructed(row.text);
        CStringHolder assigned;
        assigned = row.text;
        for (const CStringHolder* h : {&constructed, &assigned}) {
            EXPECT_FALSE(h->IsNull()) << row.name;
            EXPECT_NE(h->Get(), row.text) << row.name;
            EXPECT_EQ(h->View(), row.expected) << row.name;
            EXPECT_EQ(h->Get()[h->GetLength()], 0) << row.name;
        }
    }
}

TEST(StringHolder, ViewIsCopiedExactly) {
    const OLECHAR units[] = {u'x', 0, u'y'};
    // A view is copied by its length, so the zero in the middle counts. The same units passed as a
    // pointer would stop after "x".
    CStringHolder holder(OleStringView(units, 3));
    EXPECT_EQ(holder.GetLength(), 3u);
    EXPECT_EQ(holder.View(), OleStringView(units, 3));
    holder = OleStringView(units, 1);
    EXPECT_EQ(holder.View(), OLESTR("x"));
}

TEST(StringHolder, AssigningTheHeldStringKeepsIt) {
    CStringHolder holder(OLESTR("same"));
    BSTR held = holder.Get();
    // The held pointer is passed as plain text. Freeing the old string before looking at the
    // argument would read freed memory.
    holder = static_cast<const OLECHAR*>(held);
    EXPECT_EQ(holder.Get(), held);
    const CStringHolder& alias = holder;
    holder = alias;
    EXPECT_EQ(holder.Get(), held);
}

// Text that points into the held string is copied before the old string is freed.
TEST(StringHolder, AssigningATailOfTheHeldString) {
    CStringHolder holder(OLESTR("prefix-rest"));
    // "prefix-" is 7 units long, so the pointer lands on "rest" inside the held string.
    holder = static_cast<const OLECHAR*>(holder.Get() + 7);
    EXPECT_EQ(holder.View(), OLESTR("rest"));
}

// Between holders the byte length survives: an odd byte and embedded zero units.
TEST(StringHolder, HolderCopiesAreByteExact) {
    struct CRow {
        const char* name;
        const char* bytes;
        UINT length;
    } rows[] = {
        {"odd length", "abc", 3},
        {"embedded zero units", "a\0\0\0b\0", 6},
        {"empty", "", 0},
    };
    for (const CRow& row : rows) {
        CStringHolder source;
        source.Attach(MakeBytes(row.bytes, row.length));
        CStringHolder constructed(source);
        CStringHolder assigned(OLESTR("previous"));
        assigned = source;
        for (const CStringHolder* h : {&constructed, &assigned}) {
            EXPECT_NE(h->Get(), source.Get()) << row.name;
            ASSERT_EQ(SysStringByteLen(h->Get()), row.length) << row.name;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(h->Get()), row.length),
                      std::string(row.bytes, row.length))
                << row.name;
        }
    }
    CStringHolder null, target(OLESTR("gone"));
    target = null;
    EXPECT_TRUE(target.IsNull());
    EXPECT_TRUE(CStringHolder(null).IsNull());
}

TEST(StringHolder, OwnershipMovesOut) {
    CStringHolder holder(OLESTR("moved"));
    BSTR held = holder.Get();
    CStringHolder moved(std::move(holder));
    // The same address after each move shows that the string was handed on and not copied.
    EXPECT_EQ(moved.Get(), held);
    CStringHolder assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Get(), held);
    BSTR out = assigned.Detach();
    EXPECT_EQ(out, held);
    EXPECT_TRUE(assigned.IsNull());
    // An out-parameter filled through Put is owned by the holder; Put again frees it.
    *assigned.Put() = out;
    EXPECT_EQ(assigned.View(), OLESTR("moved"));
    EXPECT_EQ(*assigned.Put(), nullptr);
    EXPECT_TRUE(assigned.IsNull());
}

TEST(StringHolder, EqualityComparesText) {
    CStringHolder a(OLESTR("a")), a2(OLESTR("a")), b(OLESTR("b")), empty(OLESTR("")), null;
    EXPECT_TRUE(a == a2);
    EXPECT_FALSE(a == b);
    // Empty text equals a null holder here too, and the last check shows that case matters.
    EXPECT_TRUE(empty == null);
    EXPECT_FALSE(a == null);
    EXPECT_TRUE(a == OleStringView(OLESTR("a")));
    EXPECT_FALSE(a == OleStringView(OLESTR("A")));
}

}  // namespace
