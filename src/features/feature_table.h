// The catalogue of feature names the component knows, one row per name, with the rules that
// refuse registrations, reads and writes before anything is sent.
#pragma once

#include <cstdint>
#include <span>

#include "platform/oleaut.h"

namespace sorvik::core {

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

// Header only: the client library explains the component's refusals from the same rows.
namespace feature_rows {

inline constexpr OleStringView kValue = OLESTR("Value");
inline constexpr OleStringView kValueOnly[] = {kValue};
inline constexpr OleStringView kOnOff[] = {OLESTR("On"), OLESTR("Off")};
inline constexpr OleStringView kYesNo[] = {OLESTR("Yes"), OLESTR("No")};
inline constexpr OleStringView kLanguages[] = {OLESTR("GERMAN"), OLESTR("ENGLISH"),
                                               OLESTR("FRENCH")};
inline constexpr OleStringView kKeyPositions[] = {OLESTR("MRES"), OLESTR("STOP"), OLESTR("RUN"),
                                                  OLESTR("RUNP")};
inline constexpr OleStringView kInstanceCommands[] = {OLESTR("Create"), OLESTR("Shutdown")};
inline constexpr OleStringView kCurrentLanguage[] = {OLESTR("CurrentLanguage")};
inline constexpr OleStringView kDataStoragePaths[] = {OLESTR("PathProgram"), OLESTR("PathFile"),
                                                      OLESTR("ActiveDataStorage")};
inline constexpr OleStringView kActive[] = {OLESTR("Active")};
inline constexpr OleStringView kIntervals[] = {OLESTR("WakeInterval"), OLESTR("SleepInterval")};
inline constexpr OleStringView kClear[] = {OLESTR("Clear")};

// PlcMemorySize: every value at least kLeastMemoryPart; a code and a data size, together
// kLeastMemoryTotal to kMostMemoryTotal.
inline constexpr LONG kLeastMemoryPart = 524288;
inline constexpr uint32_t kLeastMemoryTotal = 1048576;
inline constexpr uint32_t kMostMemoryTotal = 536870912;

inline constexpr CWriteRule kRefused{EWriteAccess::kRefused, {}};

constexpr CWriteRule Requires(TextSet attributes) {
    return {EWriteAccess::kRequiresAttribute, attributes};
}

constexpr CValueRule OneOf(OleStringView attribute, TextSet texts) {
    return {EValueCheck::kText, attribute, texts, 0, 0};
}

constexpr CValueRule Between(LONG least, LONG most) {
    return {EValueCheck::kNumber, kValue, {}, least, most};
}

inline constexpr CFeatureRow kCatalogue[] = {
    {.name = OLESTR("AutoStart"), .registrable = true, .value = OneOf(kValue, kOnOff)},
    {.name = OLESTR("ControllerHelp"), .write = kRefused},
    {.name = OLESTR("CPULanguage"),
     .registrable = true,
     .write = Requires(kCurrentLanguage),
     .value = OneOf(kCurrentLanguage[0], kLanguages)},
    {.name = OLESTR("Diagnostic"), .read = {OLESTR("Language"), kLanguages}, .write = kRefused},
    {.name = OLESTR("DiagnosticLanguage"), .write = kRefused},
    {.name = OLESTR("Error"), .registrable = true, .write = kRefused},
    {.name = OLESTR("FailSafeCPU"), .write = kRefused},
    {.name = OLESTR("HW_DataStorage"), .write = Requires(kDataStoragePaths)},
    {.name = OLESTR("HW_LEDs"), .write = Requires(kActive), .value = OneOf(kActive[0], kYesNo)},
    {.name = OLESTR("KeySwitch"),
     .registrable = true,
     .write = Requires(kValueOnly),
     .value = OneOf(kValue, kKeyPositions)},
    {.name = OLESTR("LED"), .registrable = true, .write = kRefused},
    {.name = OLESTR("MinCycleTime"),
     .registrable = true,
     .write = Requires(kValueOnly),
     .value = Between(0, 6000999)},
    {.name = OLESTR("MinSleepTime"),
     .registrable = true,
     .write = Requires(kValueOnly),
     .value = Between(0, 6000999)},
    {.name = OLESTR("OBExecution"), .registrable = true, .write = Requires(kIntervals)},
    {.name = OLESTR("Personality"), .write = kRefused},
    {.name = OLESTR("PLC"), .registrable = true, .write = kRefused},
    {.name = OLESTR("PLCInstance"), .unreadable = true, .value = OneOf(kValue, kInstanceCommands)},
    {.name = OLESTR("PlcMemorySize"), .value = {.check = EValueCheck::kMemorySize}},
    {.name = OLESTR("Priority"),
     .registrable = true,
     .write = Requires(kValueOnly),
     .value = Between(1, 62)},
    {.name = OLESTR("Security"), .registrable = true, .read = {OLESTR("Password"), {}}},
    {.name = OLESTR("SpeedStep"), .value = OneOf(OLESTR("Enabled"), kYesNo)},
    {.name = OLESTR("StartAtBoot"), .registrable = true, .value = OneOf(kValue, kOnOff)},
    {.name = OLESTR("Timing"), .write = Requires(kClear)},
    {.name = OLESTR("UsageEx"), .write = kRefused},
};

inline constexpr CFeatureRow kUnknownFeature{};

}  // namespace feature_rows

constexpr std::span<const CFeatureRow> FeatureRows() {
    return feature_rows::kCatalogue;
}

// The row of that name; a name outside the catalogue gets the row that refuses nothing but
// registration.
constexpr const CFeatureRow& FindFeatureRow(OleStringView name) {
    for (const CFeatureRow& row : FeatureRows()) {
        if (row.name == name) {
            return row;
        }
    }
    return feature_rows::kUnknownFeature;
}

}  // namespace sorvik::core
