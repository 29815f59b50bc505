#include <gtest/gtest.h>
#include <sorvik/efp_error.h>
#include <unistd.h>

#include <fstream>

#include "connection/fake_sink.h"
#include "connection/simulator_session.h"

using namespace sorvik::core;

namespace {

using sorvik::test::ConnectionRef;
using sorvik::test::CSimulatorSession;
using sorvik::test::Strings;
using sorvik::test::Texts;

constexpr LONG kParamInvalid = EfpCode(EFP_PARAM_INVALID);

// The two lists Connect hands out, cleared at the end; they start as a stale array each.
struct CConnectOutputs {
    CConnectOutputs() {
        VariantInit(&names);
        VariantInit(&attributes);
        names.vt = VT_ARRAY | VT_BSTR;
        names.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
        attributes.vt = VT_ARRAY | VT_VARIANT;
        attributes.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    }
    ~CConnectOutputs() {
        VariantClear(&names);
        VariantClear(&attributes);
    }
    // The attribute names of feature i; an empty variant gives nullopt.
    std::optional<Texts> AttributesOf(ULONG i) const {
        const VARIANT& element = static_cast<const VARIANT*>(attributes.parray->pvData)[i];
        if (element.vt == VT_EMPTY)
            return std::nullopt;
        return Strings(element);
    }
    bool Untouched() const {
        return names.vt == (VT_ARRAY | VT_BSTR) && names.parray->rgsabound[0].cElements == 1 &&
               attributes.vt == (VT_ARRAY | VT_VARIANT);
    }

    VARIANT names;
    VARIANT attributes;
};

// The exact text of a Connect request. Name and type are put in without any escaping, and Result
// is sent empty.
std::string ConnectRequest(const std::string& clientId, const std::string& name,
                           const std::string& type) {
    return "<Message><Header><ClientID>" + clientId +
           "</ClientID><Result></Result><Method>Connect</Method></Header><Body><PLC><Name>" + name +
           "</Name><Type>" + type + "</Type></PLC></Body></Message>";
}

class ConnectCall : public ::testing::Test {
  protected:
    explicit ConnectCall(std::vector<std::string> args = {}) : session(std::move(args)) {}
    void SetUp() override { ASSERT_TRUE(session.sim.Running()) << session.sim.Error(); }

    LONG Connect(const std::u16string& path, ConnectionRef& connection, CConnectOutputs& out) {
        CStringHolder text{OleStringView(path)};
        IFeature* created = nullptr;
        LONG result = -1;
        EXPECT_EQ(session.plc->Connect(text.Get(), &created, &out.names, &out.attributes, &result),
                  S_OK);
        connection = ConnectionRef::Adopt(created);
        return result;
    }
    std::string ClientId() const { return sorvik::test::ClientIdOf(session.plc.get()); }

    CSimulatorSession session;
};

TEST_F(ConnectCall, HandsOutTheFeaturesAndTheirAttributeNamesInAnswerOrder) {
    ConnectionRef connection;
    CConnectOutputs out;
    ASSERT_EQ(Connect(u"127.0.0.1\\PLC_1\\Tavix", connection, out), 0);
    ASSERT_NE(connection.Get(), nullptr);
    const Texts names = Strings(out.names);
    ASSERT_EQ(names.size(), 24u);
    EXPECT_EQ(names.front(), u"AutoStart");
    EXPECT_EQ(names[10], u"LED");
    EXPECT_EQ(names.back(), u"UsageEx");
    ASSERT_EQ(out.attributes.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(out.attributes.parray->rgsabound[0].cElements, 24u);
    EXPECT_EQ(out.AttributesOf(10), (Texts{u"Run", u"Stop", u"Error", u"Maintenance"}));
    EXPECT_EQ(session.Bodies(),
              std::vector<std::string>{ConnectRequest(ClientId(), "PLC_1", "Tavix")});
}

// Each row is refused with EFP_PARAM_INVALID before anything is sent, and both lists come back
// as empty variants.
TEST_F(ConnectCall, RefusesAMalformedOrUnsafePathBeforeSending) {
    const struct {
        const char* label;
        std::u16string path;
    } rows[] = {
        {"no separator", u"127.0.0.1"},
        {"separator first", u"\\PLC_1\\Tavix"},
        {"one separator", u"127.0.0.1\\PLC_1"},
        {"empty name", u"127.0.0.1\\\\Tavix"},
        {"empty path", u""},
        {"'<' in the name", u"127.0.0.1\\PLC_1</Name><Name>X\\Tavix"},
        {"'<' in the type", u"127.0.0.1\\PLC_1\\<Type>"},
    };
    for (const auto& row : rows) {
        ConnectionRef connection;
        CConnectOutputs out;
        EXPECT_EQ(Connect(row.path, connection, out), kParamInvalid) << row.label;
        EXPECT_EQ(connection.Get(), nullptr) << row.label;
        EXPECT_EQ(out.names.vt, VT_EMPTY) << row.label;
        EXPECT_EQ(out.attributes.vt, VT_EMPTY) << row.label;
    }
    EXPECT_EQ(session.Count(), 0u);
}

TEST_F(ConnectCall, NullArguments) {
    CConnectOutputs out;
    CStringHolder path(u"127.0.0.1\\PLC_1\\Tavix");
    IFeature* connection = reinterpret_cast<IFeature*>(&out);
    LONG result = -1;
    EXPECT_EQ(session.plc->Connect(path.Get(), &connection, &out.names, &out.attributes, nullptr),
              E_FAIL);
    EXPECT_EQ(session.plc->Connect(path.Get(), nullptr, &out.names, &out.attributes, &result),
              E_FAIL);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(session.plc->Connect(nullptr, &connection, &out.names, &out.attributes, &result),
              S_OK);
    EXPECT_EQ(result, kParamInvalid);
    EXPECT_EQ(connection, nullptr);
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(session.Count(), 0u);
}

TEST_F(ConnectCall, NameAndTypeTravelAsGiven) {
    const struct {
        const char* label;
        std::u16string path;
        std::string name;
        std::string type;
        LONG code;
    } rows[] = {
        {"empty type", u"127.0.0.1\\PLC_1\\", "PLC_1", "", EfpCode(EFP_CONNECT_FAILED)},
        {"type holding a separator", u"127.0.0.1\\PLC_1\\Tavix\\Rack 2", "PLC_1", "Tavix\\Rack 2",
         EfpCode(EFP_CONNECT_FAILED)},
        {"'>' and '&'", u"127.0.0.1\\A>B&C\\Tavix", "A>B&C", "Tavix", EfpCode(EFP_CONNECT_FAILED)},
        {"second controller", u"127.0.0.1\\Slot#2\\TavixSlot", "Slot#2", "TavixSlot", 0},
    };
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        ConnectionRef connection;
        CConnectOutputs out;
        EXPECT_EQ(Connect(row.path, connection, out), row.code) << row.label;
        EXPECT_EQ(connection.Get() != nullptr, row.code == 0) << row.label;
        expected.push_back(ConnectRequest(ClientId(), row.name, row.type));
    }
    EXPECT_EQ(session.Bodies("Connect"), expected);
}

TEST_F(ConnectCall, ARefusalHandsOutWhatWasRead) {
    ConnectionRef connection;
    CConnectOutputs out;
    session.sim.Control({{"command", "fault"}, {"fault", "refuse@Connect*1"}});
    EXPECT_EQ(Connect(u"127.0.0.1\\PLC_1\\Tavix", connection, out), EfpCode(EFP_CONNECT_FAILED));
    EXPECT_EQ(connection.Get(), nullptr);
    EXPECT_EQ(out.names.vt, VT_EMPTY) << "the refusal listed no feature";
    EXPECT_EQ(out.attributes.vt, VT_EMPTY);
}

TEST_F(ConnectCall, AnswersThatAreNoConnectAnswerAreParserErrors) {
    for (const char* fault : {"wrong-method@Connect*1", "garbage@Connect*1"}) {
        session.sim.Control({{"command", "fault"}, {"fault", fault}});
        ConnectionRef connection;
        CConnectOutputs out;
        EXPECT_EQ(Connect(u"127.0.0.1\\PLC_1\\Tavix", connection, out), EfpCode(EFP_PARSER_ERROR))
            << fault;
        EXPECT_EQ(connection.Get(), nullptr) << fault;
    }
}

// A controller of a model written for the test.
class ConnectToModel : public ConnectCall {
  protected:
    static std::string ModelFile() {
        return "/tmp/sorvik-connect-model-" + std::to_string(getpid()) + ".json";
    }
    static void SetUpTestSuite() {
        std::ofstream(ModelFile()) << R"({"controllers": [
                {"name": "Bare", "type": "T", "features": []},
                {"name": "Mixed", "type": "T", "features": [
                    {"name": "Lonely", "attributes": {}},
                    {"name": "Pair", "attributes": {"A": "1", "B": "2"}},
                    {"name": "Pair", "attributes": {"C": "3"}}]}]})";
    }
    static void TearDownTestSuite() { std::remove(ModelFile().c_str()); }
    ConnectToModel() : ConnectCall({"--config", ModelFile()}) {}
};

TEST_F(ConnectToModel, NoFeaturesGiveEmptyVariantsNotEmptyArrays) {
    ConnectionRef connection;
    CConnectOutputs out;
    ASSERT_EQ(Connect(u"127.0.0.1\\Bare\\T", connection, out), 0);
    EXPECT_NE(connection.Get(), nullptr);
    EXPECT_EQ(out.names.vt, VT_EMPTY);
    EXPECT_EQ(out.attributes.vt, VT_EMPTY);
}

TEST_F(ConnectToModel, AFeatureWithoutAttributesGetsAnEmptyVariantAndDuplicatesStay) {
    ConnectionRef connection;
    CConnectOutputs out;
    ASSERT_EQ(Connect(u"127.0.0.1\\Mixed\\T", connection, out), 0);
    EXPECT_EQ(Strings(out.names), (Texts{u"Lonely", u"Pair", u"Pair"}));
    EXPECT_EQ(out.AttributesOf(0), std::nullopt);
    EXPECT_EQ(out.AttributesOf(1), (Texts{u"A", u"B"}));
    EXPECT_EQ(out.AttributesOf(2), Texts{u"C"});

    // The first of the two wins a lookup by name.
    CStringHolder pair(u"Pair");
    VARIANT names;
    VARIANT values;
    VariantInit(&names);
    VariantInit(&values);
    LONG result = -1;
    EXPECT_EQ(connection->GetFeature(pair.Get(), &names, &values, &result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Strings(names), (Texts{u"A", u"B"}));
    VariantClear(&names);
    VariantClear(&values);
}

}  // namespace
