// NameOf names a code without an exception: the hosts' logs and payloads carry it.
#include <sorvik/client.h>

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace sorvik {
namespace {

TEST(ClientNameOf, NamesEveryCategory) {
    const struct {
        const char* row;
        std::error_code code;
        std::string name;
    } rows[] = {
        {"a result code", make_error_code(EFP_CONNECTION_FAILURE), "EFP_CONNECTION_FAILURE"},
        {"the first result code", std::error_code(1, ResultCategory()), EfpErrorName(1)},
        {"the last result code", std::error_code(kEfpCodeCount - 1, ResultCategory()),
         EfpErrorName(kEfpCodeCount - 1)},
        {"past the result codes", std::error_code(kEfpCodeCount, ResultCategory()),
         "result code " + std::to_string(kEfpCodeCount)},
        {"a negative result code", std::error_code(-3, ResultCategory()), "result code -3"},
        {"an HRESULT", std::error_code(static_cast<int>(0x80040154u), HresultCategory()),
         "HRESULT 0x80040154"},
        {"no error", std::error_code(), "EFP_SUCCESS"},
        {"success as a result code", std::error_code(0, ResultCategory()), "EFP_SUCCESS"},
        {"a generic error", std::make_error_code(std::errc::connection_refused),
         "generic " + std::to_string(static_cast<int>(std::errc::connection_refused))},
        {"a system error", std::error_code(5, std::system_category()), "system 5"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NameOf(row.code), row.name) << row.row;
}

TEST(ClientNameOf, IsTheNameOfTheError) {
    const std::error_code codes[] = {
        make_error_code(EFP_PARAM_INVALID),
        std::error_code(static_cast<int>(0x8000FFFFu), HresultCategory()),
        std::make_error_code(std::errc::timed_out)};
    for (const std::error_code& code : codes)
        EXPECT_EQ(Error(code, "Op").Name(), NameOf(code)) << code.message();
}

}  // namespace
}  // namespace sorvik
