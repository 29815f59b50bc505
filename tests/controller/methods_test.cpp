// Each protocol method of sorvik-controller, driven with raw HTTP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "messages.h"

namespace sorvik::test {
namespace {

class ControllerMethods : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim.Running()) << sim.Error(); }

    CControllerProcess sim;
};

TEST_F(ControllerMethods, BrowseListsEveryControllerInTheDialect) {
    const CHttpReply reply = PostMessage(sim.Port(), Request("Browse"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(reply.text,
              "<Message><Header><ClientID>host-7f00aa</ClientID><Result>OK</Result>"
              "<Method>Browse</Method></Header><Body>"
              "<PLC><Name>PLC_1</Name><Type>Tavix</Type><VmdID>1</VmdID><Status>RUN</Status></PLC>"
              "<PLC><Name>Slot#2</Name><Type>TavixSlot</Type><VmdID>2</VmdID>"
              "<Status>STOP</Status></PLC></Body></Message>");
}

TEST_F(ControllerMethods, AnswersAreUtf16LeWithoutBom) {
    const CHttpReply reply = PostMessage(sim.Port(), Request("Browse"));
    ASSERT_GE(reply.body.size(), 2u);
    EXPECT_EQ(reply.body.size() % 2, 0u);
    EXPECT_EQ(reply.body.substr(0, 2), std::string("<\0", 2));
}

TEST_F(ControllerMethods, ConnectGivesANewIdAndEveryCatalogueFeature) {
    const CHttpReply first =
        PostMessage(sim.Port(), Request("Connect", {}, ConnectBody("PLC_1", "Tavix")));
    const std::string second = ConnectTo(sim);
    const auto id = Field(first.text, "ConnectionID");
    ASSERT_TRUE(id.has_value());
    EXPECT_FALSE(id->empty());
    EXPECT_NE(*id, second);
    EXPECT_NE(first.text.find("<Result>OK</Result><Method>Connect</Method>"), std::string::npos);
    for (const char* name :
         {"AutoStart", "ControllerHelp", "CPULanguage",    "Diagnostic",  "DiagnosticLanguage",
          "Error",     "FailSafeCPU",    "HW_DataStorage", "HW_LEDs",     "KeySwitch",
          "LED",       "MinCycleTime",   "MinSleepTime",   "OBExecution", "Personality",
          "PLC",       "PLCInstance",    "PlcMemorySize",  "Priority",    "Security",
          "SpeedStep", "StartAtBoot",    "Timing",         "UsageEx"}) {
        EXPECT_NE(first.text.find("<Feature><Name>" + std::string(name) + "</Name>"),
                  std::string::npos)
            << name;
    }
    // Attribute names only: the values come with GetFeature.
    EXPECT_NE(first.text.find("<Feature><Name>KeySwitch</Name><Attribute><Name>Value</Name>"
                              "</Attribute></Feature>"),
              std::string::npos);
    EXPECT_EQ(first.text.find("<Value>"), std::string::npos);
}

TEST_F(ControllerMethods, ConnectFindsASlotByItsNameWithoutTheHashPart) {
    EXPECT_FALSE(ConnectTo(sim, "Slot", "TavixSlot").empty());
    EXPECT_FALSE(ConnectTo(sim, "Slot#2", "TavixSlot").empty());
    // The part after the hash may be left out of the name, but the type is compared with its case.
    EXPECT_TRUE(ConnectTo(sim, "Slot", "tavixslot").empty());
}

TEST_F(ControllerMethods, RegisterFeatureAnswersContextAndCurrentValues) {
    const std::string id = ConnectTo(sim);
    const CHttpReply reply = Call(sim, "RegisterFeature", id, FeatureBody("KeySwitch"), "");
    EXPECT_EQ(reply.text,
              "<Message><Header><ClientID>host-7f00aa</ClientID><ServerContext>0</ServerContext>"
              "<ConnectionID>" +
                  id +
                  "</ConnectionID><Result>OK</Result>"
                  "<Method>RegisterFeature</Method></Header><Body><Feature><Name>KeySwitch</Name>"
                  "<Attribute><Name>Value</Name><Value>RUN</Value></Attribute></Feature></Body>"
                  "</Message>");
    const auto status = sim.Status();
    EXPECT_EQ(status["connections"][0]["registrations"]["KeySwitch"], 1);
}

TEST_F(ControllerMethods, GetFeatureGivesNamedAttributesOrAll) {
    const std::string id = ConnectTo(sim);
    struct CRow {
        const char* name;
        Pairs asked;
        const char* expectedBody;
    } rows[] = {
        {"all of Priority",
         {},
         "<Feature><Name>Priority</Name><Attribute><Name>Value</Name>"
         "<Value>7</Value></Attribute></Feature>"},
        {"one of PlcMemorySize",
         {{"MaxDataSize", ""}},
         "<Feature><Name>PlcMemorySize</Name><Attribute><Name>MaxDataSize</Name>"
         "<Value>2097152</Value></Attribute></Feature>"},
    };
    for (const CRow& row : rows) {
        const std::string feature = row.asked.empty() ? "Priority" : "PlcMemorySize";
        const CHttpReply reply = Call(sim, "GetFeature", id, FeatureBody(feature, row.asked));
        EXPECT_EQ(Field(reply.text, "Result"), "OK") << row.name;
        EXPECT_EQ(Field(reply.text, "Body"), row.expectedBody) << row.name;
    }
}

TEST_F(ControllerMethods, SetFeatureIsReadBackAndIsAChange) {
    const std::string id = ConnectTo(sim);
    const CHttpReply set = Call(sim, "SetFeature", id, FeatureBody("AutoStart", {{"Value", "On"}}));
    EXPECT_EQ(Field(set.text, "Result"), "OK");
    EXPECT_EQ(Field(set.text, "Body"), "<Feature><Name>AutoStart</Name></Feature>");
    const CHttpReply get = Call(sim, "GetFeature", id, FeatureBody("AutoStart"));
    EXPECT_NE(get.text.find("<Name>Value</Name><Value>On</Value>"), std::string::npos);
    const CHttpReply registered = Call(sim, "RegisterFeature", id, FeatureBody("AutoStart"), "");
    EXPECT_EQ(Field(registered.text, "ServerContext"), "1");
}

TEST_F(ControllerMethods, UnregisterCountsRegistrations) {
    const std::string id = ConnectTo(sim);
    Call(sim, "RegisterFeature", id, FeatureBody("LED"), "");
    Call(sim, "RegisterFeature", id, FeatureBody("LED"), "");
    const char* expected[] = {"OK", "OK", "NotRegistered"};
    for (int i = 0; i < 3; ++i) {
        const CHttpReply reply = Call(sim, "UnregisterFeature", id, FeatureBody("LED"));
        EXPECT_EQ(Field(reply.text, "Result"), expected[i]) << "unregistration " << i;
    }
    const CHttpReply last = Call(sim, "UnregisterFeature", id, FeatureBody("LED"));
    EXPECT_EQ(Field(last.text, "Body"), "") << "a refusal has an empty Body";
}

TEST_F(ControllerMethods, DisconnectEndsTheConnectionWithAnEmptyBody) {
    const std::string id = ConnectTo(sim);
    const CHttpReply reply = Call(sim, "Disconnect", id);
    EXPECT_EQ(Field(reply.text, "Result"), "OK");
    EXPECT_NE(reply.text.find("<Body></Body>"), std::string::npos);
    EXPECT_EQ(Field(Call(sim, "Disconnect", id).text, "Result"), "InvalidConnection");
    EXPECT_TRUE(sim.Status()["connections"].empty());
}

TEST_F(ControllerMethods, UnknownConnectionMethodOrFeatureIsRefused) {
    const std::string id = ConnectTo(sim);
    struct CRow {
        const char* name;
        std::string request;
        const char* result;
    } rows[] = {
        {"unknown connection", Request("GetFeature", {{}, "FFFF0000"}, FeatureBody("LED")),
         "InvalidConnection"},
        {"unknown method", Request("Reboot", {{}, id}), "InvalidMethod"},
        {"unknown feature", Request("GetFeature", {{}, id}, FeatureBody("Turbo")),
         "InvalidFeature"},
        {"feature name differs in case", Request("SetFeature", {{}, id}, FeatureBody("led")),
         "InvalidFeature"},
        {"no feature at all", Request("RegisterFeature", {"", id}), "InvalidFeature"},
        {"unknown attribute read",
         Request("GetFeature", {{}, id}, FeatureBody("LED", {{"Blue", ""}})), "InvalidAttribute"},
        {"unknown attribute written",
         Request("SetFeature", {{}, id}, FeatureBody("LED", {{"Blue", "On"}})), "InvalidAttribute"},
        {"unknown controller", Request("Connect", {}, ConnectBody("PLC_9", "Tavix")), "InvalidPLC"},
        {"server context not a number", Request("GetChangedFeature", {"x1", id}),
         "InvalidServerContext"},
        {"no message", "Browse", "ParseError"},
        {"an attribute on a tag", "<Message x=\"1\"><Header></Message>", "ParseError"},
    };
    for (const CRow& row : rows) {
        const CHttpReply reply = PostMessage(sim.Port(), row.request);
        EXPECT_EQ(reply.status, 200) << row.name;
        EXPECT_EQ(Field(reply.text, "Result"), row.result) << row.name;
    }
}

TEST_F(ControllerMethods, OtherPagesAreNotFound) {
    const CHttpReply reply = PostMessage(sim.Port(), Request("Browse"), "/goform/Other?");
    EXPECT_EQ(reply.status, 404);
}

// A file name of this process's own: other build trees may run the same suite at once.
std::string ScratchPath(const std::string& name) {
    // The process id keeps runs in parallel from overwriting or removing each other's files.
    return ::testing::TempDir() + "sorvik-controller-" + name + "-" + std::to_string(getpid()) +
           ".json";
}

TEST(ControllerConfig, ReplacesTheBuiltInModel) {
    const std::string path = ScratchPath("config");
    std::ofstream(path) << R"({"controllers":[{"name":"Press#4","type":"TavixSlot",
        "vmdId":"9","status":"RUN","features":[{"name":"LED",
        "attributes":{"Green":"On","Red":"Off"},"timeOut":true}]}]})";
    CControllerProcess sim({"--config", path});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const CHttpReply browse = PostMessage(sim.Port(), Request("Browse"));
    EXPECT_EQ(Field(browse.text, "Body"),
              "<PLC><Name>Press#4</Name><Type>TavixSlot</Type><VmdID>9</VmdID>"
              "<Status>RUN</Status></PLC>");
    const std::string id = ConnectTo(sim, "Press", "TavixSlot");
    const CHttpReply reply = Call(sim, "RegisterFeature", id, FeatureBody("LED"), "");
    EXPECT_TRUE(Field(reply.text, "TimeOut").has_value());
    EXPECT_NE(reply.text.find("<Attribute><Name>Green</Name><Value>On</Value></Attribute>"
                              "<Attribute><Name>Red</Name><Value>Off</Value></Attribute>"),
              std::string::npos)
        << "attributes keep the file's order";
    std::remove(path.c_str());
}

TEST(ControllerConfig, ABrokenFileStopsTheStart) {
    const std::string path = ScratchPath("bad");
    for (const char* text :
         {"{", R"({"controllers":[]})",
          R"({"controllers":[{"name":"A","type":"T","features":[{"name":""}]}]})"}) {
        std::ofstream(path) << text;
        CControllerProcess sim({"--config", path});
        EXPECT_FALSE(sim.Running()) << text;
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace sorvik::test
