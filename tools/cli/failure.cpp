/*
 * Turns a failed call into one line on stderr and an exit status. ReportCallFailure sorts an Error
 * by its category: a result code goes on to ReportFailure, which joins the code's name, meaning
 * and hint, and any other goes to ReportHresult. Both end in ReportError, which writes the line
 * and gives the status back for the command to return. The hints sit in a table indexed by the
 * code itself, and its order is checked at compile time.
 */
#include "failure.h"

#include <sorvik/efp_error.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "output.h"

namespace sorvik::cli {
namespace {

// What a person can check after each result code.
struct CHintRow {
    EFP_ERROR code;
    const char* hint;
};

constexpr CHintRow kHints[] = {
    {EFP_SUCCESS, ""},
    {EFP_INTERNAL_ERROR, "try again; if it persists, the component is at fault"},
    {EFP_PARAM_INVALID,
     "give the controller path as `sorvik browse` prints it, and the attributes the feature needs"},
    {EFP_NO_MEMORY,
     "the process is short of memory (a very large ReadFileBuffer setting does that)"},
    {EFP_FEATURE_INVALID, "`sorvik features PATH` lists the controller's features"},
    {EFP_NOTIFICATION_ID_INVALID, "the registration is gone already"},
    {EFP_ALREADY_REGISTERED, "the sink is registered once per feature"},
    {EFP_CONNECTION_FAILURE, "is the controller running?"},
    {EFP_PARSER_ERROR, "is the server a controller, and is the PageDir setting its request page?"},
    {EFP_BROWSE_FAILED, "is the controller ready?"},
    {EFP_CONNECT_FAILED, "is the controller ready, and is the name and type of the path right?"},
    {EFP_DISCONNECT_FAILED, "the controller dropped the connection already"},
    {EFP_REGISTER_FEATURE_FAILED,
     "not every feature can be watched (docs/cli.md lists those that can)"},
    {EFP_UNREGISTER_FEATURE_FAILED, "the controller dropped the registration already"},
    {EFP_GET_FEATURE_FAILED,
     "are the attributes asked for the feature's (`sorvik features PATH`)?"},
    {EFP_SET_FEATURE_FAILED,
     "is the feature writable, and are the attribute and its value allowed?"},
    {EFP_GET_CHANGED_FEATURE_FAILED, "the controller lost the connection"},
    {EFP_CREATE_OBJECT_FAILED, "the process is short of memory"},
    {EFP_MULTICAST_FAILED,
     "is MC_RES_PORT free (one discovery at a time) and MC_IP_ADDR a multicast group?"},
};

// ReportFailure looks a hint up by code, so every code has its row, in the table's order.
constexpr bool OneHintPerCode() {
    // Row 0 must hold code 0, row 1 code 1 and so on. After the loop `expected` equals the number
    // of rows, so the last comparison catches a row missing at the end.
    int expected = 0;
    for (const CHintRow& row : kHints) {
        if (EfpCode(row.code) != expected++)
            return false;
    }
    return expected == kEfpCodeCount;
}
static_assert(OneHintPerCode(), "one hint per result code, in the order of the codes");

std::string Meaning(LONG code, const CRequestEndpoint& endpoint) {
    // Without a host, as in a default CRequestEndpoint, there is no address to name and the
    // general text serves.
    if (code == EfpCode(EFP_CONNECTION_FAILURE) && !endpoint.host.empty()) {
        return "no answer from " + endpoint.host + " on port " + std::to_string(endpoint.port);
    }
    return EfpErrorText(code);
}

}  // namespace

int ReportFailure(std::string_view operation, LONG code, const CRequestEndpoint& endpoint,
                  std::string_view hint) {
    const char* name = EfpErrorName(code);
    if (name == nullptr) {
        // A code without a name must not reach the index into kHints below, so it leaves here; its
        // number survives only in the message.
        return ReportError(
            EfpCode(EFP_INTERNAL_ERROR),
            std::string(operation) + " failed with the unknown code " + std::to_string(code));
    }
    // Indexing with the code works because row n holds code n. A hint from the caller wins over
    // the table's.
    return ReportError(static_cast<int>(code),
                       std::string(operation) + " failed: " + name + " (" + std::to_string(code) +
                           "): " + Meaning(code, endpoint) + " \u2014 " +
                           std::string(hint.empty() ? kHints[code].hint : hint));
}

std::string HresultText(HRESULT hr) {
    // "0x", eight digits and the terminator take 11 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

int ReportHresult(std::string_view operation, HRESULT hr) {
    // The HRESULT itself is no use as a status: a POSIX exit status keeps the low 8 bits, so
    // 0x80004005 would end as 5, which is EFP_NOTIFICATION_ID_INVALID in the table above.
    return ReportError(EfpCode(EFP_INTERNAL_ERROR),
                       std::string(operation) + " failed with HRESULT " + HresultText(hr));
}

int ReportCallFailure(std::string_view operation, const Error& e, const CRequestEndpoint& endpoint,
                      std::string_view hint) {
    // The category decides, since the number alone does not tell a result code from an HRESULT.
    if (e.code().category() == ResultCategory())
        return ReportFailure(operation, e.code().value(), endpoint, hint);
    return ReportHresult(operation, e.code().value());
}

LONG ResultOf(const Error& e) {
    return e.code().category() == ResultCategory() ? e.code().value() : EfpCode(EFP_INTERNAL_ERROR);
}

int ReportError(int status, std::string_view message) {
    // The whole message is escaped here, so callers can quote outside text as it is; a newline in
    // it comes out as \x0a and the report stays on one line.
    std::cerr << "sorvik: " << Printable(message) << "\n";
    return status;
}

}  // namespace sorvik::cli
