#include <sorvik/efp_error.h>
#include <sorvik/hint.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_store.h"

namespace {

struct CHintCase {
    const char* feature;
    sorvik::FeatureUse use;
    EFP_ERROR code;
    const char* hint;
};

using sorvik::FeatureUse;

const CHintCase kHintCases[] = {
    {"Diagnostic", FeatureUse::kGet, EFP_PARAM_INVALID,
     "Diagnostic needs the attribute Language=GERMAN|ENGLISH|FRENCH"},
    {"Security", FeatureUse::kGet, EFP_PARAM_INVALID, "Security needs the attribute Password"},
    {"PLCInstance", FeatureUse::kGet, EFP_GET_FEATURE_FAILED, "PLCInstance cannot be read"},
    {"KeySwitch", FeatureUse::kSet, EFP_PARAM_INVALID, "KeySwitch takes Value=MRES|STOP|RUN|RUNP"},
    {"Priority", FeatureUse::kSet, EFP_PARAM_INVALID, "Priority takes Value=1..62"},
    {"PlcMemorySize", FeatureUse::kSet, EFP_PARAM_INVALID,
     "PlcMemorySize takes MaxCodeSize and MaxDataSize, each at least 524288, together "
     "1048576..536870912"},
    {"UsageEx", FeatureUse::kSet, EFP_SET_FEATURE_FAILED, "UsageEx cannot be written"},
    {"HW_DataStorage", FeatureUse::kSet, EFP_SET_FEATURE_FAILED,
     "HW_DataStorage is written with the attribute PathProgram or PathFile or ActiveDataStorage"},
    // Codes that are not the catalogue's refusal of that use say nothing more.
    {"Diagnostic", FeatureUse::kGet, EFP_CONNECTION_FAILURE, ""},
    {"KeySwitch", FeatureUse::kGet, EFP_PARAM_INVALID, ""},
    {"KeySwitch", FeatureUse::kSet, EFP_SET_FEATURE_FAILED,
     "KeySwitch is written with the attribute Value"},
    {"LED", FeatureUse::kWatch, EFP_REGISTER_FEATURE_FAILED, ""},
    {"NoSuchFeature", FeatureUse::kSet, EFP_PARAM_INVALID, ""},
};

TEST(FeatureHint, SaysWhatTheCatalogueAsks) {
    for (const CHintCase& row : kHintCases) {
        EXPECT_EQ(sorvik::FeatureHint(row.feature, row.use, row.code), row.hint)
            << row.feature << " " << static_cast<int>(row.use) << " " << EfpErrorName(row.code);
    }
}

// From the Errors that Get, Set and Watch throw, whose operations name the use and the feature.
TEST(FeatureHint, ReadsTheUseAndTheFeatureOfAnError) {
    struct CErrorCase {
        const char* operation;
        EFP_ERROR code;
        const char* hint;
    };
    const CErrorCase cases[] = {
        {"Get Diagnostic", EFP_PARAM_INVALID,
         "Diagnostic needs the attribute Language=GERMAN|ENGLISH|FRENCH"},
        {"Set KeySwitch", EFP_PARAM_INVALID, "KeySwitch takes Value=MRES|STOP|RUN|RUNP"},
        {"Watch UsageEx", EFP_REGISTER_FEATURE_FAILED, "UsageEx cannot be watched; these can: "},
        {"Connect PLC_1", EFP_PARAM_INVALID, ""},
        {"Watch the connection", EFP_REGISTER_FEATURE_FAILED, ""},
        {"Get", EFP_PARAM_INVALID, ""},
    };
    for (const CErrorCase& row : cases) {
        const std::string hint = sorvik::FeatureHint(sorvik::Error(row.code, row.operation));
        EXPECT_EQ(hint.substr(0, std::string_view(row.hint).size()), row.hint) << row.operation;
        EXPECT_EQ(hint.empty(), *row.hint == '\0') << row.operation;
    }
}

// Where a failed exchange went: every request goes to Port_New, from the test's own store.
TEST(FailureHint, AFailedExchangeNamesTheHostAndThePort) {
    const sorvik::test::CTempStore store(
        sorvik::test::RegText(sorvik::test::kDefaultsKey, {"\"Port_New\"=dword:00009dd4"}));
    const std::pair<const char*, const char*> cases[] = {
        {"Connect http://127.0.0.1:80//goform/Request\\PLC_1\\Tavix",
         "no answer from 127.0.0.1 on port 40404 (the setting Port_New)"},
        {"Connect PLC_1: no controller answered on the local host",
         "no answer from LOCALHOST on port 40404 (the setting Port_New)"},
        {"Get LED", "no answer on port 40404 (the setting Port_New)"},
    };
    for (const auto& [operation, hint] : cases) {
        EXPECT_EQ(sorvik::FailureHint(sorvik::Error(EFP_CONNECTION_FAILURE, operation)), hint)
            << operation;
    }
    EXPECT_EQ(sorvik::FailureHint(sorvik::Error(EFP_PARAM_INVALID, "Set KeySwitch")),
              "KeySwitch takes Value=MRES|STOP|RUN|RUNP");
}

TEST(FeatureHint, AFeatureThatCannotBeWatchedListsThoseThatCan) {
    const std::string hint =
        sorvik::FeatureHint("UsageEx", FeatureUse::kWatch, EFP_REGISTER_FEATURE_FAILED);
    EXPECT_EQ(hint.rfind("UsageEx cannot be watched; these can: AutoStart, CPULanguage, ", 0), 0u)
        << hint;
    const std::vector<std::string> watchable = sorvik::WatchableFeatures();
    EXPECT_EQ(std::count(watchable.begin(), watchable.end(), "KeySwitch"), 1);
    EXPECT_EQ(std::count(watchable.begin(), watchable.end(), "UsageEx"), 0);
}

}  // namespace
