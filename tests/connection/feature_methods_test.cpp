#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include "fake_sink.h"
#include "simulator_session.h"

namespace {

using sorvik::test::ConnectionRef;
using sorvik::test::CSimulatorSession;
using sorvik::test::SetTexts;
using sorvik::test::Strings;
using sorvik::test::Texts;

constexpr LONG kParamInvalid = EfpCode(EFP_PARAM_INVALID);

// A VARIANT holding an array of strings (or, for nullopt, nothing), cleared at the end.
class CList {
  public:
    CList() { VariantInit(&value); }
    explicit CList(const Texts& texts) : CList() { Set(texts); }
    ~CList() { VariantClear(&value); }
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;

    void Set(const Texts& texts) { SetTexts(value, texts); }
    Texts Get() const { return Strings(value); }

    // Public because the interface takes the raw VARIANT: GetFeature by address, so it can replace
    // the content, SetFeature by value, so the array stays owned here.
    VARIANT value;
};

// Copies unit by unit, which equals UTF-8 only for ASCII text such as the path this is used with.
std::string Utf8(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

class FeatureMethods : public ::testing::Test {
  protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests may dereference
    // connection without checking it again.
    void SetUp() override {
        ASSERT_TRUE(session.sim.Running()) << session.sim.Error();
        connection = std::make_unique<ConnectionRef>(ConnectionRef::Adopt(session.Connect()));
        ASSERT_NE(connection->Get(), nullptr);
        // The start of every expected request, up to the opened Method tag. Both identifiers exist
        // only after Connect; the simulator's first connection is this one because the fixture
        // connects once per test.
        prefix = "<Message><Header><ClientID>" +
                 sorvik::test::ClientIdOf(sorvik::test::Implementation(connection->Get())) +
                 "</ClientID><ConnectionID>" +
                 session.sim.Status()["connections"][0].value("id", "") +
                 "</ConnectionID><Result></Result><Method>";
    }

    LONG Get(const std::u16string& feature, CList& names, CList& values) {
        CStringHolder name{OleStringView(feature)};
        LONG result = -1;
        EXPECT_EQ((*connection)->GetFeature(name.Get(), &names.value, &values.value, &result),
                  S_OK);
        return result;
    }
    LONG Set(const std::u16string& feature, const CList& names, const CList& values) {
        CStringHolder name{OleStringView(feature)};
        LONG result = -1;
        EXPECT_EQ((*connection)->SetFeature(name.Get(), names.value, values.value, &result), S_OK);
        return result;
    }
    std::string Request(const std::string& method, const std::string& feature) const {
        return prefix + method + "</Method></Header><Body><Feature><Name>" + feature + "</Name>" +
               "</Feature></Body></Message>";
    }

    CSimulatorSession session;
    // Declared after session and therefore destroyed before it, so the connection is released
    // while the simulator session still exists.
    std::unique_ptr<ConnectionRef> connection;
    std::string prefix;
};

TEST_F(FeatureMethods, GetFeatureWithoutNamesReadsEveryAttribute) {
    CList names;
    CList values;
    ASSERT_EQ(Get(u"LED", names, values), 0);
    EXPECT_EQ(names.Get(), (Texts{u"Run", u"Stop", u"Error", u"Maintenance"}));
    EXPECT_EQ(values.Get(), (Texts{u"On", u"Off", u"Off", u"Off"}));
    EXPECT_EQ(session.Bodies("GetFeature"), std::vector<std::string>{Request("GetFeature", "LED")});
}

TEST_F(FeatureMethods, GetFeatureAsksForTheNamedAttributes) {
    CList names({u"Stop"});
    CList values;
    ASSERT_EQ(Get(u"LED", names, values), 0);
    EXPECT_EQ(names.Get(), Texts{u"Stop"});
    EXPECT_EQ(values.Get(), Texts{u"Off"});
    const std::string body = prefix +
                             "GetFeature</Method></Header><Body><Feature><Name>LED</Name>"
                             "<Attribute><Name>Stop</Name><Value></Value></Attribute>"
                             "</Feature></Body></Message>";
    EXPECT_EQ(session.Bodies("GetFeature"), std::vector<std::string>{body});
}

TEST_F(FeatureMethods, GetFeatureTakesAnythingButStringsForNoList) {
    CList names;
    names.value.vt = VT_I4;
    names.value.lVal = 5;
    CList values(Texts{});
    ASSERT_EQ(Get(u"KeySwitch", names, values), 0);
    EXPECT_EQ(names.Get(), Texts{u"Value"});
    EXPECT_EQ(values.Get(), Texts{u"RUN"});
}

TEST_F(FeatureMethods, ControllerRefusalOfAReadIsPassedUp) {
    CList names({u"NoSuchAttribute"});
    CList values;
    EXPECT_EQ(Get(u"LED", names, values), EfpCode(EFP_GET_FEATURE_FAILED));
    EXPECT_EQ(session.Count("GetFeature"), 1u);
}

// Every row is refused before anything is sent, and the caller's lists come back.
struct CReadRefusal {
    const char* label;
    std::u16string feature;
    Texts names;
    Texts values;
    LONG code;
};

TEST_F(FeatureMethods, GetFeatureRefusesBeforeSending) {
    const CReadRefusal rows[] = {
        {"unreadable", u"PLCInstance", {}, {}, EfpCode(EFP_GET_FEATURE_FAILED)},
        {"Diagnostic without Language", u"Diagnostic", {u"Entries"}, {u""}, kParamInvalid},
        {"Diagnostic: the first Language decides",
         u"Diagnostic",
         {u"Language", u"Language"},
         {u"DUTCH", u"GERMAN"},
         kParamInvalid},
        {"Security without Password", u"Security", {u"Level"}, {u""}, kParamInvalid},
        {"not offered at Connect", u"Nope", {u"A"}, {u"1"}, EfpCode(EFP_FEATURE_INVALID)},
        {"name differs in case", u"led", {}, {}, EfpCode(EFP_FEATURE_INVALID)},
        {"'<' in the feature name", u"LED</Name><Name>X", {}, {}, kParamInvalid},
        {"'<' in an attribute name", u"LED", {u"Run</Name>"}, {u""}, kParamInvalid},
        {"'<' in a value", u"LED", {u"Run"}, {u"<Value>"}, kParamInvalid},
    };
    for (const CReadRefusal& row : rows) {
        CList names(row.names);
        CList values(row.values);
        EXPECT_EQ(Get(row.feature, names, values), row.code) << row.label;
        EXPECT_EQ(names.Get(), row.names) << row.label;
        EXPECT_EQ(values.Get(), row.values) << row.label;
    }
    EXPECT_EQ(session.Count("GetFeature"), 0u);
}

TEST_F(FeatureMethods, GetFeatureArgumentChecks) {
    CList names;
    CList values;
    CStringHolder led(u"LED");
    LONG result = -1;
    EXPECT_EQ((*connection)->GetFeature(led.Get(), &names.value, &values.value, nullptr), E_FAIL);
    EXPECT_EQ((*connection)->GetFeature(nullptr, &names.value, &values.value, &result), S_OK);
    EXPECT_EQ(result, kParamInvalid);
    EXPECT_EQ((*connection)->GetFeature(led.Get(), nullptr, &values.value, &result), S_OK);
    EXPECT_EQ(result, kParamInvalid);
    EXPECT_EQ((*connection)->GetFeature(led.Get(), &names.value, nullptr, &result), S_OK);
    EXPECT_EQ(result, kParamInvalid);

    // A list of no strings counts as none, and comes back empty from an early refusal.
    names.Set({});
    EXPECT_EQ(Get(u"Nope", names, values), EfpCode(EFP_FEATURE_INVALID));
    EXPECT_EQ(names.value.vt, VT_EMPTY);
    EXPECT_EQ(session.Count("GetFeature"), 0u);
}

TEST_F(FeatureMethods, SetFeatureWritesWhatTheCallerGave) {
    CList names({u"Value"});
    CList values({u"STOP"});
    ASSERT_EQ(Set(u"KeySwitch", names, values), 0);
    EXPECT_EQ(names.Get(), Texts{u"Value"}) << "borrowed, never freed";
    EXPECT_EQ(
        session.Bodies("SetFeature"),
        std::vector<std::string>{prefix + "SetFeature</Method></Header><Body><Feature><Name>"
                                          "KeySwitch</Name><Attribute><Name>Value</Name><Value>STOP"
                                          "</Value></Attribute></Feature></Body></Message>"});
    CList read({u"Value"});
    CList readValues;
    ASSERT_EQ(Get(u"KeySwitch", read, readValues), 0);
    EXPECT_EQ(readValues.Get(), Texts{u"STOP"});
}

TEST_F(FeatureMethods, GreaterThanAndAmpersandTravelUnchanged) {
    const std::u16string path = u"/data/a>b&c";
    CList names({u"PathFile"});
    CList values({path});
    ASSERT_EQ(Set(u"HW_DataStorage", names, values), 0);
    const std::vector<std::string> sets = session.Bodies("SetFeature");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_NE(sets[0].find("<Value>" + Utf8(path) + "</Value>"), std::string::npos) << sets[0];
    CList read({u"PathFile"});
    CList readValues;
    ASSERT_EQ(Get(u"HW_DataStorage", read, readValues), 0);
    EXPECT_EQ(readValues.Get(), Texts{path});
}

struct CWriteRefusal {
    const char* label;
    std::u16string feature;
    Texts names;
    Texts values;
    LONG code;
};

TEST_F(FeatureMethods, SetFeatureRefusesBeforeSending) {
    const CWriteRefusal rows[] = {
        {"never written", u"LED", {u"Run"}, {u"On"}, EfpCode(EFP_SET_FEATURE_FAILED)},
        {"KeySwitch without Value",
         u"KeySwitch",
         {u"Mode"},
         {u"RUN"},
         EfpCode(EFP_SET_FEATURE_FAILED)},
        {"refused and invalid: refused wins",
         u"Error",
         {u"Code"},
         {u"x"},
         EfpCode(EFP_SET_FEATURE_FAILED)},
        {"KeySwitch in lower case", u"KeySwitch", {u"Value"}, {u"run"}, kParamInvalid},
        {"Priority out of range", u"Priority", {u"Value"}, {u"63"}, kParamInvalid},
        {"PlcMemorySize too small",
         u"PlcMemorySize",
         {u"MaxCodeSize", u"MaxDataSize"},
         {u"524287", u"600000"},
         kParamInvalid},
        {"outside the catalogue: not offered",
         u"Nope",
         {u"A"},
         {u"1"},
         EfpCode(EFP_FEATURE_INVALID)},
        {"'<' in a value", u"HW_DataStorage", {u"PathFile"}, {u"x<y"}, kParamInvalid},
        {"'<' in an attribute name", u"AutoStart", {u"<Value>"}, {u"On"}, kParamInvalid},
    };
    for (const CWriteRefusal& row : rows) {
        CList names(row.names);
        CList values(row.values);
        EXPECT_EQ(Set(row.feature, names, values), row.code) << row.label;
        EXPECT_EQ(names.Get(), row.names) << row.label;
        EXPECT_EQ(values.Get(), row.values) << row.label;
    }
    EXPECT_EQ(session.Count("SetFeature"), 0u);

    CList none;
    LONG result = -1;
    EXPECT_EQ((*connection)->SetFeature(nullptr, none.value, none.value, &result), S_OK);
    EXPECT_EQ(result, kParamInvalid);
    CStringHolder led(u"LED");
    EXPECT_EQ((*connection)->SetFeature(led.Get(), none.value, none.value, nullptr), E_FAIL);
}

TEST_F(FeatureMethods, ControllerRefusalOfAWriteIsPassedUp) {
    CList names({u"NoSuchAttribute"});
    CList values({u"1"});
    EXPECT_EQ(Set(u"SpeedStep", names, values), kParamInvalid) << "SpeedStep needs Enabled";
    names.Set({u"Enabled", u"NoSuchAttribute"});
    values.Set({u"Yes", u"1"});
    EXPECT_EQ(Set(u"SpeedStep", names, values), EfpCode(EFP_SET_FEATURE_FAILED));
    EXPECT_EQ(session.Count("SetFeature"), 1u);
}

}  // namespace
