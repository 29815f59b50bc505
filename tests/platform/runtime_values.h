// Owners of the runtime's strings and arrays for the tests that drive its C API.
#pragma once

#include <gtest/gtest.h>
#include <sorvik/automation.h>

#include <memory>
#include <string>

namespace sorvik::test {

struct CArrayDeleter {
    void operator()(SAFEARRAY* a) const { EXPECT_EQ(SafeArrayDestroy(a), S_OK); }
};
using UniqueArray = std::unique_ptr<SAFEARRAY, CArrayDeleter>;

struct CBstrDeleter {
    void operator()(OLECHAR* s) const { SysFreeString(s); }
};
using UniqueBstr = std::unique_ptr<OLECHAR, CBstrDeleter>;

inline std::u16string Text(BSTR s) {
    return std::u16string(s, SysStringLen(s));
}

}  // namespace sorvik::test
