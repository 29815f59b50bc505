// Result codes. Methods report the small number N (0 to 18) in their last out-parameter;
// EFP_BASE + N is the value that the type library publishes.
#pragma once

// The underlying type is fixed as unsigned because 0x8C000000 does not fit a 32-bit int.
// EFP_SUCCESS equals EFP_BASE and is thus not zero: an enumerator used as a condition is true even
// for success, so compare it with EFP_SUCCESS or turn it into the small number first.
enum EFP_ERROR : unsigned int {
    EFP_BASE = 0x8C000000u,
    EFP_SUCCESS = EFP_BASE,
    EFP_INTERNAL_ERROR = EFP_BASE + 1,
    EFP_PARAM_INVALID = EFP_BASE + 2,
    EFP_NO_MEMORY = EFP_BASE + 3,
    EFP_FEATURE_INVALID = EFP_BASE + 4,
    EFP_NOTIFICATION_ID_INVALID = EFP_BASE + 5,
    EFP_ALREADY_REGISTERED = EFP_BASE + 6,
    EFP_CONNECTION_FAILURE = EFP_BASE + 7,
    EFP_PARSER_ERROR = EFP_BASE + 8,
    EFP_BROWSE_FAILED = EFP_BASE + 9,
    EFP_CONNECT_FAILED = EFP_BASE + 10,
    EFP_DISCONNECT_FAILED = EFP_BASE + 11,
    EFP_REGISTER_FEATURE_FAILED = EFP_BASE + 12,
    EFP_UNREGISTER_FEATURE_FAILED = EFP_BASE + 13,
    EFP_GET_FEATURE_FAILED = EFP_BASE + 14,
    EFP_SET_FEATURE_FAILED = EFP_BASE + 15,
    EFP_GET_CHANGED_FEATURE_FAILED = EFP_BASE + 16,
    EFP_CREATE_OBJECT_FAILED = EFP_BASE + 17,
    // A further code needs an entry in both tables below and a higher bound in both lookups.
    EFP_MULTICAST_FAILED = EFP_BASE + 18,
};

// The result code (small number) of an enumerator: EfpCode(EFP_PARAM_INVALID) is 2.
constexpr int EfpCode(EFP_ERROR e) {
    // Both operands are unsigned: 0x8C000007 - 0x8C000000 gives 7, which then fits an int.
    return static_cast<int>(e - EFP_BASE);
}

// The enumerator's name ("EFP_CONNECTION_FAILURE") for a result code, or null outside 0..18.
inline const char* EfpErrorName(int code) {
    // The code is the index, so the order must be that of the enumerators. The array is static and
    // holds literals, so the returned pointer stays valid and needs no freeing.
    static const char* const names[] = {
        "EFP_SUCCESS",
        "EFP_INTERNAL_ERROR",
        "EFP_PARAM_INVALID",
        "EFP_NO_MEMORY",
        "EFP_FEATURE_INVALID",
        "EFP_NOTIFICATION_ID_INVALID",
        "EFP_ALREADY_REGISTERED",
        "EFP_CONNECTION_FAILURE",
        "EFP_PARSER_ERROR",
        "EFP_BROWSE_FAILED",
        "EFP_CONNECT_FAILED",
        "EFP_DISCONNECT_FAILED",
        "EFP_REGISTER_FEATURE_FAILED",
        "EFP_UNREGISTER_FEATURE_FAILED",
        "EFP_GET_FEATURE_FAILED",
        "EFP_SET_FEATURE_FAILED",
        "EFP_GET_CHANGED_FEATURE_FAILED",
        "EFP_CREATE_OBJECT_FAILED",
        "EFP_MULTICAST_FAILED",
    };
    // code is signed, so both bounds count: -1 and 19 give null. The Python module's ResultCodes
    // counts up from 0 and stops at this null.
    return code >= 0 && code <= 18 ? names[code] : nullptr;
}

// One sentence saying what a result code means, for messages to people; null outside 0..18.
inline const char* EfpErrorText(int code) {
    // Parallel to the table of names. A comma lost between two literals would join them and shift
    // the later texts by one.
    static const char* const texts[] = {
        "success",
        "the change poller could not be started, or a registration number was taken",
        "a required argument is missing or a controller path has not the required form",
        "memory for a request, a read buffer or a feature record could not be allocated",
        "the feature is not one of the connection's features",
        "no registration has the given number",
        "the sink is already registered",
        "the HTTP exchange with the controller failed",
        "the controller's answer is no message, names another method or lacks a value",
        "the controller refused the Browse",
        "the controller refused the Connect",
        "the controller refused the Disconnect",
        "the controller refused the registration, or the feature cannot be registered",
        "the controller refused the unregistration",
        "the controller refused the read, or the feature cannot be read so",
        "the controller refused the write, or the value cannot be written",
        "the controller refused the poll for changes",
        "the connection object could not be created",
        "the network discovery of controllers failed",
    };
    // The same range as in EfpErrorName, so a code with a name has a text too.
    return code >= 0 && code <= 18 ? texts[code] : nullptr;
}
