#include "features/feature_table.h"

namespace {

constexpr OleStringView kValue = OLESTR("Value");
constexpr OleStringView kValueOnly[] = {kValue};
constexpr OleStringView kOnOff[] = {OLESTR("On"), OLESTR("Off")};
constexpr OleStringView kYesNo[] = {OLESTR("Yes"), OLESTR("No")};
constexpr OleStringView kLanguages[] = {OLESTR("GERMAN"), OLESTR("ENGLISH"), OLESTR("FRENCH")};
constexpr OleStringView kKeyPositions[] = {OLESTR("MRES"), OLESTR("STOP"), OLESTR("RUN"),
                                           OLESTR("RUNP")};
constexpr OleStringView kInstanceCommands[] = {OLESTR("Create"), OLESTR("Shutdown")};
constexpr OleStringView kCurrentLanguage[] = {OLESTR("CurrentLanguage")};
constexpr OleStringView kDataStoragePaths[] = {OLESTR("PathProgram"), OLESTR("PathFile"),
                                               OLESTR("ActiveDataStorage")};
constexpr OleStringView kActive[] = {OLESTR("Active")};
constexpr OleStringView kIntervals[] = {OLESTR("WakeInterval"), OLESTR("SleepInterval")};
constexpr OleStringView kClear[] = {OLESTR("Clear")};

constexpr CWriteRule kRefused{EWriteAccess::kRefused, {}};

constexpr CWriteRule Requires(TextSet attributes) {
    return {EWriteAccess::kRequiresAttribute, attributes};
}

constexpr CValueRule OneOf(OleStringView attribute, TextSet texts) {
    return {EValueCheck::kText, attribute, texts, 0, 0};
}

constexpr CValueRule Between(LONG least, LONG most) {
    return {EValueCheck::kNumber, kValue, {}, least, most};
}

constexpr CFeatureRow kCatalogue[] = {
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

constexpr CFeatureRow kUnknownFeature{};

}  // namespace

const CFeatureRow& FindFeatureRow(OleStringView name) {
    // The first exact match wins, so "led" does not find "LED". Both possible results are
    // constants with static storage, so the reference stays valid.
    for (const CFeatureRow& row : kCatalogue) {
        if (row.name == name) {
            return row;
        }
    }
    return kUnknownFeature;
}
