/*
 * Runs the feature catalogue's checks over tables of requests and compares the codes they give
 * with the expected ones. A row carries a feature name, attribute names and values, and a code;
 * ExpectOutcomes hands it to an outcome function, which copies the texts into two safe arrays
 * through Fill, asks the catalogue and turns the answer into an int. Writes take one check, reads
 * two in a fixed order. The last tests call the catalogue directly, for exact name matching and
 * for reading numbers from text. The arrays are built afresh for each row, so rows don't affect
 * one another.
 */
#include <gtest/gtest.h>

#include "features/feature_catalogue.h"

#include <sorvik/efp_error.h>

#include <cstdint>
#include <vector>

using namespace sorvik::core;

namespace {

// nullptr stands for a null string.
using Texts = std::vector<const OLECHAR*>;

// Copies the texts by index; a null entry is skipped, so its element stays as Redim left it.
// ASSERT_EQ needs a void function and returns from Fill alone: after a failure the caller goes on
// with a partly filled list, though the test is already marked as failed.
void Fill(CSafeArrayStringData& list, const Texts& texts) {
    ASSERT_EQ(list.Redim(static_cast<ULONG>(texts.size())), 0);
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] != nullptr) {
            ASSERT_EQ(list.SetAt(static_cast<ULONG>(i), OleStringView(texts[i])), 0);
        }
    }
}

// One call and its expected answer. A value belongs to the name at the same index, but the lists
// may differ in length: {kValue} with {} is an attribute whose value is missing, which is not the
// same request as no attributes at all.
struct CRequest {
    const char* label;
    const OLECHAR* feature;
    Texts names;
    Texts values;
    int code;  // what the calling method reports: 0 when every check passes
};

// What GetFeature and SetFeature report, as the catalogue orders its checks.
int GetFeatureOutcome(const CRequest& request) {
    CSafeArrayStringData names;
    CSafeArrayStringData values;
    Fill(names, request.names);
    Fill(values, request.values);
    // The name is judged before the attributes, and a refusal ends the call, so PLCInstance gives
    // kGetFailed whatever its attributes hold.
    const int refused = ResultNumber(CFeatureCatalogue::CheckReadName(request.feature));
    if (refused != 0) {
        return refused;
    }
    return ResultNumber(CFeatureCatalogue::CheckReadAttributes(request.feature, names, values));
}

int SetFeatureOutcome(const CRequest& request) {
    CSafeArrayStringData names;
    CSafeArrayStringData values;
    Fill(names, request.names);
    Fill(values, request.values);
    return ResultNumber(CFeatureCatalogue::CheckWrite(request.feature, names, values));
}

// These stand above the tables because the rows copy them while the tables are initialised, and
// objects at namespace scope in one file are initialised from top to bottom.
const int kOk = 0;
const int kParam = EfpCode(EFP_PARAM_INVALID);
const int kSetFailed = EfpCode(EFP_SET_FEATURE_FAILED);
const int kGetFailed = EfpCode(EFP_GET_FEATURE_FAILED);

// Attribute names are compared whole, so "Value " with a trailing blank counts as another name and
// gives kSetFailed for Priority.
const OLECHAR kValue[] = OLESTR("Value");

// For Priority and KeySwitch a missing attribute gives kSetFailed and a bad value kParam;
// AutoStart gives kParam for both. Priority takes 1 to 62, so "high" or a missing value, which
// read as 0, are refused, while MinSleepTime takes 0 and accepts a missing value. 4294967297 is
// 2^32 + 1 and would pass as 1 if it were cut to 32 bits. With Value given twice, a good value
// after a bad one is enough: "0" then "5" passes.
const CRequest kWrites[] = {
    {"Priority 1", OLESTR("Priority"), {kValue}, {OLESTR("1")}, kOk},
    {"Priority 62", OLESTR("Priority"), {kValue}, {OLESTR("62")}, kOk},
    {"Priority 0", OLESTR("Priority"), {kValue}, {OLESTR("0")}, kParam},
    {"Priority 63", OLESTR("Priority"), {kValue}, {OLESTR("63")}, kParam},
    {"Priority -5", OLESTR("Priority"), {kValue}, {OLESTR("-5")}, kParam},
    {"Priority letters", OLESTR("Priority"), {kValue}, {OLESTR("high")}, kParam},
    {"Priority empty", OLESTR("Priority"), {kValue}, {OLESTR("")}, kParam},
    {"Priority null value", OLESTR("Priority"), {kValue}, {nullptr}, kParam},
    {"Priority value missing", OLESTR("Priority"), {kValue}, {}, kParam},
    {"Priority blank 7", OLESTR("Priority"), {kValue}, {OLESTR(" 7")}, kOk},
    {"Priority 7 letters", OLESTR("Priority"), {kValue}, {OLESTR("7abc")}, kOk},
    {"Priority +7", OLESTR("Priority"), {kValue}, {OLESTR("+7")}, kOk},
    {"Priority beyond 32 bits", OLESTR("Priority"), {kValue}, {OLESTR("4294967297")}, kParam},
    {"Priority 'Value ' is another name",
     OLESTR("Priority"),
     {OLESTR("Value ")},
     {OLESTR("7")},
     kSetFailed},
    {"Priority null attribute name", OLESTR("Priority"), {nullptr}, {OLESTR("7")}, kSetFailed},
    {"Priority bad then good",
     OLESTR("Priority"),
     {kValue, kValue},
     {OLESTR("0"), OLESTR("5")},
     kOk},
    {"Priority other name carries the good value",
     OLESTR("Priority"),
     {kValue, OLESTR("Other")},
     {OLESTR("0"), OLESTR("5")},
     kParam},
    {"MinSleepTime 0", OLESTR("MinSleepTime"), {kValue}, {OLESTR("0")}, kOk},
    {"MinSleepTime 6000999", OLESTR("MinSleepTime"), {kValue}, {OLESTR("6000999")}, kOk},
    {"MinSleepTime 6001000", OLESTR("MinSleepTime"), {kValue}, {OLESTR("6001000")}, kParam},
    {"MinSleepTime -1", OLESTR("MinSleepTime"), {kValue}, {OLESTR("-1")}, kParam},
    {"MinSleepTime below 32 bits",
     OLESTR("MinSleepTime"),
     {kValue},
     {OLESTR("-9999999999")},
     kParam},
    {"MinSleepTime missing value reads 0", OLESTR("MinSleepTime"), {kValue}, {}, kOk},
    {"MinCycleTime 6000999", OLESTR("MinCycleTime"), {kValue}, {OLESTR("6000999")}, kOk},
    {"MinCycleTime 6001000", OLESTR("MinCycleTime"), {kValue}, {OLESTR("6001000")}, kParam},
    {"MinCycleTime no Value", OLESTR("MinCycleTime"), {}, {}, kSetFailed},
    {"KeySwitch without Value", OLESTR("KeySwitch"), {OLESTR("Mode")}, {OLESTR("RUN")}, kSetFailed},
    {"KeySwitch empty lists", OLESTR("KeySwitch"), {}, {}, kSetFailed},
    {"KeySwitch second Value passes",
     OLESTR("KeySwitch"),
     {kValue, kValue},
     {OLESTR("HALT"), OLESTR("STOP")},
     kOk},
    {"KeySwitch lower-case run", OLESTR("KeySwitch"), {kValue}, {OLESTR("run")}, kParam},
    {"KeySwitch MRES", OLESTR("KeySwitch"), {kValue}, {OLESTR("MRES")}, kOk},
    {"KeySwitch RUNP", OLESTR("KeySwitch"), {kValue}, {OLESTR("RUNP")}, kOk},
    {"KeySwitch RUN with blank", OLESTR("KeySwitch"), {kValue}, {OLESTR("RUN ")}, kParam},
    {"HW_LEDs lower-case yes", OLESTR("HW_LEDs"), {OLESTR("Active")}, {OLESTR("yes")}, kParam},
    {"HW_LEDs No", OLESTR("HW_LEDs"), {OLESTR("Active")}, {OLESTR("No")}, kOk},
    {"HW_LEDs without Active", OLESTR("HW_LEDs"), {kValue}, {OLESTR("Yes")}, kSetFailed},
    {"LED", OLESTR("LED"), {kValue}, {OLESTR("On")}, kSetFailed},
    {"Error", OLESTR("Error"), {}, {}, kSetFailed},
    {"PLC", OLESTR("PLC"), {kValue}, {OLESTR("RUN")}, kSetFailed},
    {"Diagnostic", OLESTR("Diagnostic"), {OLESTR("Language")}, {OLESTR("ENGLISH")}, kSetFailed},
    {"ControllerHelp", OLESTR("ControllerHelp"), {}, {}, kSetFailed},
    {"DiagnosticLanguage", OLESTR("DiagnosticLanguage"), {kValue}, {OLESTR("x")}, kSetFailed},
    {"FailSafeCPU", OLESTR("FailSafeCPU"), {kValue}, {OLESTR("x")}, kSetFailed},
    {"Personality", OLESTR("Personality"), {kValue}, {OLESTR("x")}, kSetFailed},
    {"UsageEx", OLESTR("UsageEx"), {kValue}, {OLESTR("x")}, kSetFailed},
    {"HW_DataStorage PathFile",
     OLESTR("HW_DataStorage"),
     {OLESTR("PathFile")},
     {OLESTR("?<&")},
     kOk},
    {"HW_DataStorage PathProgram", OLESTR("HW_DataStorage"), {OLESTR("PathProgram")}, {}, kOk},
    {"HW_DataStorage ActiveDataStorage",
     OLESTR("HW_DataStorage"),
     {OLESTR("X"), OLESTR("ActiveDataStorage")},
     {},
     kOk},
    {"HW_DataStorage none of its names",
     OLESTR("HW_DataStorage"),
     {OLESTR("Path")},
     {OLESTR("a")},
     kSetFailed},
    {"OBExecution SleepInterval", OLESTR("OBExecution"), {OLESTR("SleepInterval")}, {}, kOk},
    {"OBExecution without interval", OLESTR("OBExecution"), {kValue}, {}, kSetFailed},
    {"Timing Clear", OLESTR("Timing"), {OLESTR("Clear")}, {}, kOk},
    {"Timing without Clear", OLESTR("Timing"), {}, {}, kSetFailed},
    {"CPULanguage FRENCH",
     OLESTR("CPULanguage"),
     {OLESTR("CurrentLanguage")},
     {OLESTR("FRENCH")},
     kOk},
    {"CPULanguage French",
     OLESTR("CPULanguage"),
     {OLESTR("CurrentLanguage")},
     {OLESTR("French")},
     kParam},
    {"CPULanguage without CurrentLanguage",
     OLESTR("CPULanguage"),
     {OLESTR("Language")},
     {OLESTR("FRENCH")},
     kSetFailed},
    {"AutoStart Off", OLESTR("AutoStart"), {kValue}, {OLESTR("Off")}, kOk},
    {"AutoStart off", OLESTR("AutoStart"), {kValue}, {OLESTR("off")}, kParam},
    {"AutoStart no attributes", OLESTR("AutoStart"), {}, {}, kParam},
    {"StartAtBoot On", OLESTR("StartAtBoot"), {kValue}, {OLESTR("On")}, kOk},
    {"StartAtBoot Yes", OLESTR("StartAtBoot"), {kValue}, {OLESTR("Yes")}, kParam},
    {"PLCInstance Shutdown", OLESTR("PLCInstance"), {kValue}, {OLESTR("Shutdown")}, kOk},
    {"PLCInstance Delete", OLESTR("PLCInstance"), {kValue}, {OLESTR("Delete")}, kParam},
    {"SpeedStep Enabled Yes", OLESTR("SpeedStep"), {OLESTR("Enabled")}, {OLESTR("Yes")}, kOk},
    {"SpeedStep Value Yes", OLESTR("SpeedStep"), {kValue}, {OLESTR("Yes")}, kParam},
    {"Security any write", OLESTR("Security"), {}, {}, kOk},
    {"name outside the catalogue", OLESTR("Conveyor"), {kValue}, {OLESTR("<anything>")}, kOk},
    {"catalogue name in lower case", OLESTR("led"), {}, {}, kOk},
    {"empty name", OLESTR(""), {}, {}, kOk},
};

const OLECHAR kCode[] = OLESTR("MaxCodeSize");
const OLECHAR kData[] = OLESTR("MaxDataSize");
const OLECHAR kMemory[] = OLESTR("PlcMemorySize");

// An accepted request has a code size and a data size, each value at least 524288, and a sum of at
// most 536870912. Each part counts by itself: 524287 + 600000 is more than twice the minimum, yet
// is refused. An attribute of another name must also reach the minimum, so "big", read as 0,
// fails, but it isn't added to the sum. The sum is kept in 32 bits: 2147483647 + 2147483647 +
// 1048578 is 4296015872, which wraps to 1048576 and passes. 99999999999 is first clamped to
// 2147483647, so it stays too large.
const CRequest kMemoryWrites[] = {
    {"512 KiB each", kMemory, {kCode, kData}, {OLESTR("524288"), OLESTR("524288")}, kOk},
    {"256 MiB each", kMemory, {kCode, kData}, {OLESTR("268435456"), OLESTR("268435456")}, kOk},
    {"one past 512 MiB",
     kMemory,
     {kCode, kData},
     {OLESTR("268435456"), OLESTR("268435457")},
     kParam},
    {"one part below 512 KiB",
     kMemory,
     {kCode, kData},
     {OLESTR("524287"), OLESTR("600000")},
     kParam},
    {"code size alone", kMemory, {kCode}, {OLESTR("1048576")}, kParam},
    {"data size alone", kMemory, {kData}, {OLESTR("1048576")}, kParam},
    {"no attributes", kMemory, {}, {}, kParam},
    {"third attribute of letters",
     kMemory,
     {kCode, kData, OLESTR("Note")},
     {OLESTR("524288"), OLESTR("524288"), OLESTR("big")},
     kParam},
    {"third attribute large adds nothing",
     kMemory,
     {kCode, kData, OLESTR("Note")},
     {OLESTR("524288"), OLESTR("524288"), OLESTR("600000000")},
     kOk},
    {"code size twice adds both",
     kMemory,
     {kCode, kCode, kData},
     {OLESTR("524288"), OLESTR("524288"), OLESTR("524288")},
     kOk},
    {"data size twice past the limit",
     kMemory,
     {kCode, kData, kData},
     {OLESTR("268435456"), OLESTR("268435456"), OLESTR("524288")},
     kParam},
    {"total wraps into the range",
     kMemory,
     {kCode, kData, kCode},
     {OLESTR("2147483647"), OLESTR("2147483647"), OLESTR("1048578")},
     kOk},
    {"saturated size stays out of range",
     kMemory,
     {kCode, kData},
     {OLESTR("99999999999"), OLESTR("524288")},
     kParam},
    {"missing value reads 0", kMemory, {kCode, kData}, {OLESTR("1048576")}, kParam},
    {"names in lower case",
     kMemory,
     {OLESTR("maxcodesize"), OLESTR("maxdatasize")},
     {OLESTR("524288"), OLESTR("524288")},
     kParam},
};

// For Diagnostic the first Language decides: SPANISH then GERMAN is refused although GERMAN alone
// passes, unlike a repeated Value in a write. Security asks only for an attribute named Password;
// its value may be empty or missing, as in the row with two names and one value.
const CRequest kReads[] = {
    {"PLCInstance", OLESTR("PLCInstance"), {kValue}, {OLESTR("Create")}, kGetFailed},
    {"Diagnostic ENGLISH", OLESTR("Diagnostic"), {OLESTR("Language")}, {OLESTR("ENGLISH")}, kOk},
    {"Diagnostic GERMAN", OLESTR("Diagnostic"), {OLESTR("Language")}, {OLESTR("GERMAN")}, kOk},
    {"Diagnostic first Language decides",
     OLESTR("Diagnostic"),
     {OLESTR("Language"), OLESTR("Language")},
     {OLESTR("SPANISH"), OLESTR("GERMAN")},
     kParam},
    {"Diagnostic Language after another name",
     OLESTR("Diagnostic"),
     {OLESTR("Detail"), OLESTR("Language")},
     {OLESTR("x"), OLESTR("FRENCH")},
     kOk},
    {"Diagnostic lower-case english",
     OLESTR("Diagnostic"),
     {OLESTR("Language")},
     {OLESTR("english")},
     kParam},
    {"Diagnostic Language without value", OLESTR("Diagnostic"), {OLESTR("Language")}, {}, kParam},
    {"Diagnostic no attributes", OLESTR("Diagnostic"), {}, {}, kParam},
    {"Security Password empty", OLESTR("Security"), {OLESTR("Password")}, {OLESTR("")}, kOk},
    {"Security Password null",
     OLESTR("Security"),
     {OLESTR("User"), OLESTR("Password")},
     {OLESTR("me")},
     kOk},
    {"Security without Password", OLESTR("Security"), {OLESTR("User")}, {OLESTR("me")}, kParam},
    {"Security lower-case password",
     OLESTR("Security"),
     {OLESTR("password")},
     {OLESTR("")},
     kParam},
    {"LED", OLESTR("LED"), {}, {}, kOk},
    {"name outside the catalogue", OLESTR("Conveyor"), {kValue}, {}, kOk},
};

// The range is half-open, and the function pointer picks the read or the write path. EXPECT_EQ
// lets later rows run after a mismatch; the trace, which lasts for one pass of the loop, puts the
// row's label in the failure message.
void ExpectOutcomes(const CRequest* begin, const CRequest* end, int (*outcome)(const CRequest&)) {
    for (const CRequest* row = begin; row != end; ++row) {
        SCOPED_TRACE(row->label);
        EXPECT_EQ(outcome(*row), row->code);
    }
}

// The rows for Conveyor, led and the empty name expect kOk: a name that matches no catalogue entry
// exactly passes the checks instead of being refused.
TEST(FeatureCatalogue, WriteChecks) {
    ExpectOutcomes(std::begin(kWrites), std::end(kWrites), SetFeatureOutcome);
}

TEST(FeatureCatalogue, MemorySizeRule) {
    ExpectOutcomes(std::begin(kMemoryWrites), std::end(kMemoryWrites), SetFeatureOutcome);
}

TEST(FeatureCatalogue, ReadChecks) {
    ExpectOutcomes(std::begin(kReads), std::end(kReads), GetFeatureOutcome);
}

// The match is exact in case and length: keyswitch and "KeySwitch " are rejected. Being writable
// isn't enough either, since HW_LEDs and Timing, which kWrites accepts with the right attribute,
// are not registrable.
TEST(FeatureCatalogue, RegistrableNames) {
    struct CRow {
        const OLECHAR* name;
        bool registrable;
    };
    const CRow rows[] = {
        {OLESTR("LED"), true},          {OLESTR("KeySwitch"), true},
        {OLESTR("PLC"), true},          {OLESTR("StartAtBoot"), true},
        {OLESTR("AutoStart"), true},    {OLESTR("Security"), true},
        {OLESTR("Priority"), true},     {OLESTR("MinSleepTime"), true},
        {OLESTR("MinCycleTime"), true}, {OLESTR("OBExecution"), true},
        {OLESTR("Error"), true},        {OLESTR("CPULanguage"), true},
        {OLESTR("HW_LEDs"), false},     {OLESTR("Timing"), false},
        {OLESTR("PLCInstance"), false}, {OLESTR("Diagnostic"), false},
        {OLESTR("keyswitch"), false},   {OLESTR("KeySwitch "), false},
        {OLESTR("Conveyor"), false},    {OLESTR(""), false},
    };
    for (const CRow& row : rows) {
        // Builds the narrow trace text by converting the name unit by unit, which is enough
        // because the names in the rows are plain ASCII.
        SCOPED_TRACE(std::string(row.name, row.name + OleStringView(row.name).size()));
        EXPECT_EQ(CFeatureCatalogue::IsRegistrableFeature(row.name), row.registrable);
    }
}

// The near misses, a trailing blank, another case and a default view with no text, must not match,
// or reads under those names would be refused too.
TEST(FeatureCatalogue, OnlyPLCInstanceIsUnreadable) {
    EXPECT_TRUE(CFeatureCatalogue::IsUnreadableFeature(OLESTR("PLCInstance")));
    for (const OleStringView name : {OleStringView(OLESTR("PLCInstance ")),
                                     OleStringView(OLESTR("plcinstance")), OleStringView()}) {
        EXPECT_FALSE(CFeatureCatalogue::IsUnreadableFeature(name));
    }
}

TEST(FeatureCatalogue, NameComparesItsWholeLength) {
    // A string with an embedded zero unit is not the catalogue name before it.
    const OLECHAR text[] = OLESTR("LED\0x");
    // The explicit lengths matter: 3 units are LED, 5 units are LED, a zero and x. A comparison
    // that stopped at the zero would treat both as LED, whose writes are refused, and the second
    // expectation would fail.
    EXPECT_TRUE(CFeatureCatalogue::IsWriteRefused(OleStringView(text, 3), CSafeArrayStringData()));
    EXPECT_FALSE(CFeatureCatalogue::IsWriteRefused(OleStringView(text, 5), CSafeArrayStringData()));
}

// Leading ASCII white space is skipped, then one sign may come, then ASCII digits up to the first
// other unit; with no digit the result is 0. So "0x10" gives 0 because reading ends at x, and "-
// 7" gives 0 because a blank follows the sign. Results outside 32 bits are clamped, not wrapped:
// 2147483648 gives INT32_MAX, not a negative number.
TEST(FeatureCatalogue, NumberReading) {
    struct CRow {
        const char* label;
        // A view and not a pointer, so that the last row can carry its length of 3 across an
        // embedded zero. Its literal is written in two pieces because \0 directly followed by 2
        // would be read as the single octal escape \02.
        OleStringView text;
        LONG number;
    };
    const CRow rows[] = {
        {"empty", OLESTR(""), 0},
        {"letters", OLESTR("abc"), 0},
        {"plain", OLESTR("42"), 42},
        {"leading zeros", OLESTR("007"), 7},
        {"leading blanks", OLESTR("   42"), 42},
        {"every white space", OLESTR("\t\n\v\f\r 7"), 7},
        {"plus", OLESTR("+7"), 7},
        {"minus", OLESTR("-7"), -7},
        {"two signs", OLESTR("--7"), 0},
        {"plus then minus", OLESTR("+-7"), 0},
        {"blank after the sign", OLESTR("- 7"), 0},
        {"sign alone", OLESTR("-"), 0},
        {"rest ignored", OLESTR("7abc"), 7},
        {"second number ignored", OLESTR("12 34"), 12},
        {"decimal point ends it", OLESTR("3.9"), 3},
        {"hexadecimal is not read", OLESTR("0x10"), 0},
        {"largest", OLESTR("2147483647"), INT32_MAX},
        {"smallest", OLESTR("-2147483648"), INT32_MIN},
        {"one past the largest", OLESTR("2147483648"), INT32_MAX},
        {"one past the smallest", OLESTR("-2147483649"), INT32_MIN},
        {"far past 64 bits", OLESTR("123456789012345678901234567890"), INT32_MAX},
        {"far below 64 bits", OLESTR("-123456789012345678901234567890"), INT32_MIN},
        {"full-width digit", OLESTR("\uFF17"), 0},
        {"Arabic-Indic digit after an ASCII one", OLESTR("1\u0662"), 1},
        {"no-break space is not skipped", OLESTR("\u00A07"), 0},
        {"embedded zero ends the digits",
         OleStringView(OLESTR("1\0"
                              "2"),
                       3),
         1},
    };
    for (const CRow& row : rows) {
        // The label is traced, not the text, as some texts hold control characters or units
        // outside ASCII.
        SCOPED_TRACE(row.label);
        EXPECT_EQ(CFeatureCatalogue::ReadNumber(row.text), row.number);
    }
}

}  // namespace
