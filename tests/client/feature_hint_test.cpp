#include <sorvik/efp_error.h>
#include <sorvik/feature_hint.h>

#include <gtest/gtest.h>

#include <algorithm>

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
