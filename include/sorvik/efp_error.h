// Result codes. Methods report the small number N (0 to 18) in their last out-parameter;
// EFP_BASE + N is the value that the type library publishes.
#pragma once

// The one list of result codes, one row each: the small number, the enumerator, and one sentence
// saying what it means, for messages to people. Everything else in this file is made from it.
#define SORVIK_EFP_CODES(ROW)                                                                \
    ROW(0, EFP_SUCCESS, "success")                                                           \
    ROW(1, EFP_INTERNAL_ERROR,                                                               \
        "the change poller could not be started, a registration number was taken, or an "    \
        "unexpected failure inside the component")                                           \
    ROW(2, EFP_PARAM_INVALID,                                                                \
        "a required argument is missing, a controller path has not the required form, or a " \
        "cookie is of a type that cannot be copied")                                         \
    ROW(3, EFP_NO_MEMORY,                                                                    \
        "memory ran out inside the method (a request, a read buffer, a feature record, any " \
        "copy)")                                                                             \
    ROW(4, EFP_FEATURE_INVALID, "the feature is not one of the connection's features")       \
    ROW(5, EFP_NOTIFICATION_ID_INVALID, "no registration has the given number")              \
    ROW(6, EFP_ALREADY_REGISTERED, "the sink is already registered")                         \
    ROW(7, EFP_CONNECTION_FAILURE, "the HTTP exchange with the controller failed")           \
    ROW(8, EFP_PARSER_ERROR,                                                                 \
        "the controller's answer is no message, names another method or lacks a value")      \
    ROW(9, EFP_BROWSE_FAILED, "the controller refused the Browse")                           \
    ROW(10, EFP_CONNECT_FAILED, "the controller refused the Connect")                        \
    ROW(11, EFP_DISCONNECT_FAILED, "the controller refused the Disconnect")                  \
    ROW(12, EFP_REGISTER_FEATURE_FAILED,                                                     \
        "the controller refused the registration, or the feature cannot be registered")      \
    ROW(13, EFP_UNREGISTER_FEATURE_FAILED, "the controller refused the unregistration")      \
    ROW(14, EFP_GET_FEATURE_FAILED,                                                          \
        "the controller refused the read, or the feature cannot be read so")                 \
    ROW(15, EFP_SET_FEATURE_FAILED,                                                          \
        "the controller refused the write, or the value cannot be written")                  \
    ROW(16, EFP_GET_CHANGED_FEATURE_FAILED, "the controller refused the poll for changes")   \
    ROW(17, EFP_CREATE_OBJECT_FAILED, "the connection object could not be created")          \
    ROW(18, EFP_MULTICAST_FAILED, "the network discovery of controllers failed")

enum EFP_ERROR : unsigned int {
    EFP_BASE = 0x8C000000u,
#define SORVIK_EFP_ENUMERATOR(number, name, text) name = EFP_BASE + number,
    SORVIK_EFP_CODES(SORVIK_EFP_ENUMERATOR)
#undef SORVIK_EFP_ENUMERATOR
};

// The result code (small number) of an enumerator: EfpCode(EFP_PARAM_INVALID) is 2.
constexpr int EfpCode(EFP_ERROR e) {
    // Both operands are unsigned: 0x8C000007 - 0x8C000000 gives 7, which then fits an int.
    return static_cast<int>(e - EFP_BASE);
}

namespace sorvik_efp_detail {

struct CCodeRow {
    int code;
    const char* name;
    const char* text;
};

inline constexpr CCodeRow kRows[] = {
#define SORVIK_EFP_ROW(number, name, text) {number, #name, text},
    SORVIK_EFP_CODES(SORVIK_EFP_ROW)
#undef SORVIK_EFP_ROW
};

// The lookups index the rows by code, so the list must count up from 0 without a gap.
constexpr bool NumberedInOrder() {
    int expected = 0;
    for (const CCodeRow& row : kRows) {
        if (row.code != expected++)
            return false;
    }
    return true;
}
static_assert(NumberedInOrder(), "result codes are listed as 0, 1, 2 ...");

}  // namespace sorvik_efp_detail

#undef SORVIK_EFP_CODES

// How many result codes there are: they run from 0 to kEfpCodeCount - 1.
inline constexpr int kEfpCodeCount =
    static_cast<int>(sizeof sorvik_efp_detail::kRows / sizeof sorvik_efp_detail::kRows[0]);

// The enumerator's name ("EFP_CONNECTION_FAILURE") for a result code, or null outside the codes.
constexpr const char* EfpErrorName(int code) {
    return code >= 0 && code < kEfpCodeCount ? sorvik_efp_detail::kRows[code].name : nullptr;
}

// One sentence saying what a result code means, for messages to people; null outside the codes.
constexpr const char* EfpErrorText(int code) {
    return code >= 0 && code < kEfpCodeCount ? sorvik_efp_detail::kRows[code].text : nullptr;
}
