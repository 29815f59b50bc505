// The catalogue of feature names the component knows, one row per name, with the rules that
// refuse registrations, reads and writes before anything is sent.
#pragma once

#include <platform/automation.h>

#include <span>

using TextSet = std::span<const OleStringView>;

// A read must carry this attribute, and the first one of that name decides.
struct CReadRule {
    OleStringView attribute{};  // empty: every read passes
    TextSet values{};           // empty: any value passes
};

enum class EWriteAccess { kAny, kRefused, kRequiresAttribute };

struct CWriteRule {
    EWriteAccess access = EWriteAccess::kAny;
    TextSet attributes{};  // for kRequiresAttribute: one of these must be present
};

enum class EValueCheck { kNone, kText, kNumber, kMemorySize };

// Some attribute of this name must carry a passing value.
struct CValueRule {
    EValueCheck check = EValueCheck::kNone;
    OleStringView attribute{};
    TextSet texts{};  // for kText
    LONG least = 0;   // for kNumber, both included
    LONG most = 0;
};

struct CFeatureRow {
    OleStringView name{};
    bool registrable = false;
    bool unreadable = false;
    CReadRule read{};
    CWriteRule write{};
    CValueRule value{};
};

// The row of that name; a name outside the catalogue gets the row that refuses nothing but
// registration.
const CFeatureRow& FindFeatureRow(OleStringView name);
