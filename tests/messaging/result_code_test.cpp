/*
 * Pins the published result codes: each enumerator's value and name, and that it has some text.
 * Numbers and names are written out here instead of taken from the header's list, so inserting,
 * moving or renaming an enumerator fails. The table's row index serves as the expected code, and a
 * second test asks for numbers outside the list.
 */
#include <gtest/gtest.h>

#include <sorvik/efp_error.h>

#include <string>

namespace {

struct CCodeRow {
    EFP_ERROR value;
    const char* name;
};

// In enumerator order, so the row index is the result code.
const CCodeRow kCodes[] = {
    {EFP_SUCCESS, "EFP_SUCCESS"},
    {EFP_INTERNAL_ERROR, "EFP_INTERNAL_ERROR"},
    {EFP_PARAM_INVALID, "EFP_PARAM_INVALID"},
    {EFP_NO_MEMORY, "EFP_NO_MEMORY"},
    {EFP_FEATURE_INVALID, "EFP_FEATURE_INVALID"},
    {EFP_NOTIFICATION_ID_INVALID, "EFP_NOTIFICATION_ID_INVALID"},
    {EFP_ALREADY_REGISTERED, "EFP_ALREADY_REGISTERED"},
    {EFP_CONNECTION_FAILURE, "EFP_CONNECTION_FAILURE"},
    {EFP_PARSER_ERROR, "EFP_PARSER_ERROR"},
    {EFP_BROWSE_FAILED, "EFP_BROWSE_FAILED"},
    {EFP_CONNECT_FAILED, "EFP_CONNECT_FAILED"},
    {EFP_DISCONNECT_FAILED, "EFP_DISCONNECT_FAILED"},
    {EFP_REGISTER_FEATURE_FAILED, "EFP_REGISTER_FEATURE_FAILED"},
    {EFP_UNREGISTER_FEATURE_FAILED, "EFP_UNREGISTER_FEATURE_FAILED"},
    {EFP_GET_FEATURE_FAILED, "EFP_GET_FEATURE_FAILED"},
    {EFP_SET_FEATURE_FAILED, "EFP_SET_FEATURE_FAILED"},
    {EFP_GET_CHANGED_FEATURE_FAILED, "EFP_GET_CHANGED_FEATURE_FAILED"},
    {EFP_CREATE_OBJECT_FAILED, "EFP_CREATE_OBJECT_FAILED"},
    {EFP_MULTICAST_FAILED, "EFP_MULTICAST_FAILED"},
};

TEST(ResultCode, ValuesNamesAndTexts) {
    static_assert(EFP_BASE == 0x8C000000u && EFP_SUCCESS == EFP_BASE);
    ASSERT_EQ(kEfpCodeCount, 19);
    // Stops the test before the loop, which would otherwise read past the table when the header
    // has more codes than rows.
    ASSERT_EQ(std::size(kCodes), static_cast<size_t>(kEfpCodeCount));
    for (int n = 0; n < kEfpCodeCount; ++n) {
        SCOPED_TRACE(kCodes[n].name);
        // For row 7 the value is 0x8C000007 and the code 7.
        EXPECT_EQ(static_cast<unsigned>(kCodes[n].value), 0x8C000000u + n);
        EXPECT_EQ(EfpCode(kCodes[n].value), n);
        // Asserted because building a string from null is undefined.
        ASSERT_NE(EfpErrorName(n), nullptr);
        EXPECT_EQ(std::string(EfpErrorName(n)), kCodes[n].name);
        ASSERT_NE(EfpErrorText(n), nullptr);
        // The wording is free to change, but it may not be empty.
        EXPECT_NE(std::string(EfpErrorText(n)), "");
    }
}

TEST(ResultCode, OutsideTheRangeHasNoName) {
    // The last is the full value of EFP_PARAM_INVALID, negative as an int: the lookups take the
    // short code 2, not the enumerator's value.
    for (const int n : {-1, kEfpCodeCount, static_cast<int>(0x8C000002u)}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(EfpErrorName(n), nullptr);
        EXPECT_EQ(EfpErrorText(n), nullptr);
    }
}

}  // namespace
