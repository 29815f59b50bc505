/*
 * Turns result codes, HRESULTs and thrown Errors into one line on stderr and an exit status.
 * ReportCallFailure picks the path by the error's category: result codes go through ReportFailure,
 * which adds a meaning and a hint, and the rest through ReportHresult. The functions return the
 * status, so a caller can report and return in one statement.
 */
#include "failure.h"

#include <sorvik/efp_error.h>

#include <cstdio>
#include <iostream>

namespace sorvik::cli {
namespace {

// What a person can check for each result code (indexed by code).
const char* const kHints[] = {
    "",
    "try again; if it persists, the component is at fault",
    "give the controller path as `sorvik browse` prints it, and the attributes the feature needs",
    "the process is short of memory (a very large ReadFileBuffer setting does that)",
    "`sorvik features PATH` lists the controller's features",
    "the registration is gone already",
    "the sink is registered once per feature",
    "is the controller running?",
    "is the server a controller, and is the PageDir setting its request page?",
    "is the controller ready?",
    "is the controller ready, and is the name and type of the path right?",
    "the controller dropped the connection already",
    "not every feature can be watched (the README lists those that can)",
    "the controller dropped the registration already",
    "PLCInstance cannot be read; Diagnostic needs Language=GERMAN|ENGLISH|FRENCH and Security "
    "needs Password",
    "is the feature writable, and are the attribute and its value allowed?",
    "the controller lost the connection",
    "the process is short of memory",
    "is MC_RES_PORT free (one discovery at a time) and MC_IP_ADDR a multicast group?",
};
// Guards the number of hints, not their order: a hint for a new code must stand at the index of
// that code.
static_assert(sizeof kHints / sizeof kHints[0] == 19, "one hint per result code");

// With a known host, a connection failure names the host and port that were tried; otherwise the
// general text is used.
std::string Meaning(LONG code, const Endpoint& endpoint) {
    if (code == EfpCode(EFP_CONNECTION_FAILURE) && !endpoint.host.empty()) {
        return "no answer from " + endpoint.host + " on port " + std::to_string(endpoint.port);
    }
    return EfpErrorText(code);
}

}  // namespace

int ReportFailure(std::string_view operation, LONG code, const Endpoint& endpoint) {
    const char* name = EfpErrorName(code);
    // Turns unknown codes away before code is used as an index into kHints.
    if (name == nullptr) {
        return ReportError(
            EfpCode(EFP_INTERNAL_ERROR),
            std::string(operation) + " failed with the unknown code " + std::to_string(code));
    }
    std::cerr << "sorvik: " << operation << " failed: " << name << " (" << code
              << "): " << Meaning(code, endpoint) << " \u2014 " << kHints[code] << "\n";
    return static_cast<int>(code);
}

std::string HresultText(HRESULT hr) {
    // "0x", eight digits and the terminator take 11 of the 16 bytes. Short values are padded: 1
    // gives 0x00000001.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The HRESULT stays in the text. As a Linux exit status only its low 8 bits would survive, and
// 0x80004005 would end as 5, like a result code.
int ReportHresult(std::string_view operation, HRESULT hr) {
    return ReportError(EfpCode(EFP_INTERNAL_ERROR),
                       std::string(operation) + " failed with HRESULT " + HresultText(hr));
}

int ReportCallFailure(std::string_view operation, const Error& e, const Endpoint& endpoint) {
    // The same number means different things in the two categories, so the category is tested
    // before the value is read.
    if (e.code().category() == ResultCategory())
        return ReportFailure(operation, e.code().value(), endpoint);
    return ReportHresult(operation, e.code().value());
}

LONG ResultOf(const Error& e) {
    return e.code().category() == ResultCategory() ? e.code().value() : EfpCode(EFP_INTERNAL_ERROR);
}

int ReportError(int status, std::string_view message) {
    std::cerr << "sorvik: " << message << "\n";
    return status;
}

}  // namespace sorvik::cli
