// The runtime's strings through their C API.
#include <gtest/gtest.h>
#include <sorvik/automation.h>

#include <string>

#include "platform/runtime_values.h"

namespace {

using sorvik::test::UniqueBstr;

TEST(RuntimeStrings, LengthsAndTerminator) {
    const OLECHAR withZero[] = {u'a', 0, u'b'};
    struct CRow {
        const char* name;
        BSTR s;
        // Units are the whole pairs in bytes: the 3 bytes of "xyz" count as 1 unit, and the
        // terminator is then looked for at unit (3 + 1) / 2 = 2, past the odd byte.
        UINT units, bytes;
    } rows[] = {
        {"plain", SysAllocString(u"abc"), 3, 6},
        {"empty", SysAllocString(u""), 0, 0},
        {"embedded zero", SysAllocStringLen(withZero, 3), 3, 6},
        {"no source", SysAllocStringLen(nullptr, 4), 4, 8},
        {"odd bytes", SysAllocStringByteLen("xyz", 3), 1, 3},
    };
    for (CRow& row : rows) {
        // Ownership is taken before the ASSERT, which can leave the test early.
        UniqueBstr owner(row.s);
        ASSERT_NE(row.s, nullptr) << row.name;
        EXPECT_EQ(SysStringLen(row.s), row.units) << row.name;
        EXPECT_EQ(SysStringByteLen(row.s), row.bytes) << row.name;
        // A zero unit always ends the text, also after an odd byte.
        EXPECT_EQ(row.s[(row.bytes + 1) / 2], 0) << row.name;
    }
    // A null source gives null, whereas the empty string above gives a real allocation of length
    // zero. Length and free both accept null.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(RuntimeStrings, CompareTreatsNullAsEmpty) {
    // These owners keep the strings alive for the whole test; the rows below only borrow the
    // pointers.
    UniqueBstr empty(SysAllocString(u"")), a(SysAllocString(u"a")), ab(SysAllocString(u"ab")),
        b(SysAllocString(u"b"));
    struct CRow {
        const char* name;
        BSTR left, right;
        HRESULT expected;
    } rows[] = {
        {"null, null", nullptr, nullptr, VARCMP_EQ},
        {"null, empty", nullptr, empty.get(), VARCMP_EQ},
        {"empty, null", empty.get(), nullptr, VARCMP_EQ},
        {"null, a", nullptr, a.get(), VARCMP_LT},
        {"a, b", a.get(), b.get(), VARCMP_LT},
        {"b, a", b.get(), a.get(), VARCMP_GT},
        {"a, ab", a.get(), ab.get(), VARCMP_LT},
        {"ab, ab", ab.get(), ab.get(), VARCMP_EQ},
    };
    for (const CRow& row : rows) {
        // The VARCMP_ results are success codes, so the exact value is compared. A prefix sorts
        // first: "a" is less than "ab".
        EXPECT_EQ(VarBstrCmp(row.left, row.right, 0, 0), row.expected) << row.name;
    }
}

}  // namespace
