// Browse against sorvik-controller on loopback.
#include <gtest/gtest.h>

#include <sorvik/efp_error.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "plc/plc.h"
#include "plc_test_support.h"
#include "support/controller_process.h"
#include "support/fixture_http_server.h"
#include "support/test_app.h"

using namespace sorvik::core;

namespace {

using namespace plc_test;
using sorvik::test::CControllerProcess;
using sorvik::test::CTempStore;
using Strings_ = std::vector<OleString>;

// One simulator, a store whose Port_New is its port, and a PLC object made afterwards.
class BrowseAt : public ::testing::Test {
  protected:
    void Start(std::vector<std::string> args = {}) {
        controller = std::make_unique<CControllerProcess>(std::move(args), true);
        ASSERT_TRUE(controller->Running()) << controller->Error();
        store = std::make_unique<CTempStore>(LoopbackSettings(controller->Port()));
        plc = std::make_unique<CIPlc>(sorvik::test::TestApp());
    }

    // A model of its own for the simulator, in a file that lives as long as the test.
    void StartWithControllers(const std::string& controllersJson) {
        // An array and not a pointer to a literal, because mkstemp writes the chosen name over the
        // six X's.
        char path[] = "/tmp/sorvik-plc-model-XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        // Kept only once the file exists, so TearDown never removes a name that was not created.
        modelPath = path;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the simulator opens it.
        std::ofstream(modelPath) << "{\"controllers\": [" << controllersJson << "]}";
        Start({"--config", modelPath});
    }

    void TearDown() override {
        if (!modelPath.empty())
            std::remove(modelPath.c_str());
    }

    LONG Browse(CVariant& names, CVariant& states) {
        LONG result = -1;
        EXPECT_EQ(plc->Browse(&names.value, &states.value, &result), S_OK);
        return result;
    }

    std::vector<nlohmann::json> BrowseRequests() const {
        std::vector<nlohmann::json> requests = controller->Records("Browse");
        // Records("Browse") can also hold records of other kinds; only the HTTP requests are
        // counted by the tests.
        std::erase_if(requests, [](const nlohmann::json& record) {
            return record.value("kind", "") != "http";
        });
        return requests;
    }

    // host at Port_New.
    std::string AtPort(const std::string& host) const {
        return host + ":" + std::to_string(controller->Port());
    }

    OleString PathStart(const std::string& hostAndPort) const {
        return Ole("http://" + hostAndPort + "//goform/Request\\");
    }

    void Fault(const std::string& spec) const {
        // The tests write a spec such as "refuse@Browse*1": the fault, the method it applies to,
        // and how many requests it spoils.
        controller->Control({{"command", "fault"}, {"fault", spec}});
    }

    std::string modelPath;
    std::unique_ptr<CControllerProcess> controller;
    std::unique_ptr<CTempStore> store;
    // Declared last and so destroyed first, while the store and the simulator still exist.
    std::unique_ptr<CIPlc> plc;
};

TEST_F(BrowseAt, LocalHostWhenNoNamesAreGiven) {
    Start();
    const std::string local = AtPort("LOCALHOST");
    struct CShape {
        const char* row;
        void (*fill)(VARIANT&);
    };
    const CShape shapes[] = {
        {"empty", [](VARIANT&) {}},
        {"empty array", [](VARIANT& v) { SetTexts(v, {}); }},
        {"a number",
         [](VARIANT& v) {
             v.vt = VT_I4;
             v.lVal = 7;
         }},
        {"a single string",
         [](VARIANT& v) {
             v.vt = VT_BSTR;
             v.bstrVal = SysAllocString(OLESTR("127.0.0.1"));
         }},
    };
    size_t sent = 0;
    for (const CShape& shape : shapes) {
        SCOPED_TRACE(shape.row);
        CVariant names, states;
        shape.fill(names.value);
        shape.fill(states.value);
        EXPECT_EQ(Browse(names, states), EfpCode(EFP_SUCCESS));
        EXPECT_EQ(Strings(names.value), (Strings_{PathStart(local) + Ole("PLC_1\\Tavix"),
                                                  PathStart(local) + Ole("Slot\\TavixSlot")}));
        EXPECT_EQ(Strings(states.value), (Strings_{Ole("RUN"), Ole("STOP")}));
        EXPECT_TRUE(plc->GetHostTable().empty());
        const std::vector<nlohmann::json> requests = BrowseRequests();
        ASSERT_EQ(requests.size(), ++sent);
        EXPECT_EQ(requests.back()["target"], "/goform/Request?");
        EXPECT_EQ(requests.back()["headers"].value("Referer", ""), "http://" + local);
        EXPECT_EQ(requests.back()["body"],
                  "<Message><Header><ClientID>" + Narrow(plc->GetClientID().View()) +
                      "</ClientID><Result></Result><Method>Browse</Method></Header><Body></Body>"
                      "</Message>");
    }
}

TEST_F(BrowseAt, NamedHostsInOrderWithTheirOwnPortsInThePaths) {
    Start();
    const std::string local = AtPort("LOCALHOST");
    CVariant names, states;
    SetTexts(names.value, {Ole("127.0.0.1:1234"), Ole("http://" + local + "//goform/Request")});
    EXPECT_EQ(Browse(names, states), EfpCode(EFP_SUCCESS));
    EXPECT_EQ(Strings(names.value), (Strings_{PathStart("127.0.0.1:1234") + Ole("PLC_1\\Tavix"),
                                              PathStart("127.0.0.1:1234") + Ole("Slot\\TavixSlot"),
                                              PathStart(local) + Ole("PLC_1\\Tavix"),
                                              PathStart(local) + Ole("Slot\\TavixSlot")}));
    EXPECT_EQ(Strings(states.value), (Strings_{Ole("RUN"), Ole("STOP"), Ole("RUN"), Ole("STOP")}));
    // Every request goes to Port_New; a port in the name stands only in the Referer and paths.
    const std::vector<nlohmann::json> requests = BrowseRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"].value("Referer", ""), "http://127.0.0.1:1234");
    EXPECT_EQ(requests[1]["headers"].value("Referer", ""), "http://" + local);
    EXPECT_TRUE(plc->GetHostTable().empty());
}

TEST_F(BrowseAt, SkipsAnUnreachableHost) {
    // Gone after its first answer, so the second host finds nobody listening.
    Start({"--fault", "exit-after:1"});
    CVariant names, states;
    SetTexts(names.value, {Ole("LOCALHOST"), Ole("127.0.0.1")});
    EXPECT_EQ(Browse(names, states), EfpCode(EFP_SUCCESS));
    const std::string local = AtPort("LOCALHOST");
    EXPECT_EQ(Strings(names.value), (Strings_{PathStart(local) + Ole("PLC_1\\Tavix"),
                                              PathStart(local) + Ole("Slot\\TavixSlot")}));
    EXPECT_EQ(Strings(states.value), (Strings_{Ole("RUN"), Ole("STOP")}));
}

// Answers that are refused or unreadable contribute nothing, however many entries they hold;
// with no other host the caller's own lists come back as they were.
TEST_F(BrowseAt, FailedAnswersContributeNothing) {
    Start();
    const char* faults[] = {"refuse",  "wrong-method", "wrong-method:browse",
                            "garbage", "http500",      "reset"};
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        Fault(std::string(fault) + "@Browse*1");
        CVariant names, states;
        SetTexts(names.value, {Ole("LOCALHOST")});
        SetTexts(states.value, {Ole("s0"), Ole("s1"), Ole("s2")});
        EXPECT_EQ(Browse(names, states), EfpCode(EFP_SUCCESS));
        EXPECT_EQ(Strings(names.value), Strings_{Ole("LOCALHOST")});
        EXPECT_EQ(Strings(states.value), (Strings_{Ole("s0"), Ole("s1"), Ole("s2")}));

        Fault(std::string(fault) + "@Browse*1");
        SetTexts(names.value, {Ole("LOCALHOST"), Ole("127.0.0.1")});
        EXPECT_EQ(Browse(names, states), EfpCode(EFP_SUCCESS));
        EXPECT_EQ(Strings(names.value),
                  (Strings_{PathStart(AtPort("127.0.0.1")) + Ole("PLC_1\\Tavix"),
                            PathStart(AtPort("127.0.0.1")) + Ole("Slot\\TavixSlot")}));
        EXPECT_EQ(Strings(states.value), (Strings_{Ole("RUN"), Ole("STOP")}));
    }
}

TEST_F(BrowseAt, SlotNamesLoseTheirLastHashPiece) {
    StartWithControllers(R"({"name": "Station#7", "type": "TavixSlot", "status": "RUN"},
        {"name": "Left#Mid#Right", "type": "TavixSlot"},
        {"name": "#only", "type": "TavixSlot"},
        {"name": "NoHash", "type": "TavixSlot"},
        {"name": "PLC_1#2", "type": "tavixslot"},
        {"name": "A\\B#C", "type": "Tavix\\x"})");
    CVariant names, states;
    EXPECT_EQ(Browse(names, states), EfpCode(EFP_SUCCESS));
    const OleString start = PathStart(AtPort("LOCALHOST"));
    EXPECT_EQ(Strings(names.value),
              (Strings_{start + Ole("Station\\TavixSlot"), start + Ole("Left#Mid\\TavixSlot"),
                        start + Ole("\\TavixSlot"), start + Ole("NoHash\\TavixSlot"),
                        start + Ole("PLC_1#2\\tavixslot"), start + Ole("A\\B#C\\Tavix\\x")}));
    EXPECT_EQ(Strings(states.value),
              (Strings_{Ole("RUN"), Ole(""), Ole(""), Ole(""), Ole(""), Ole("")}));
}

TEST_F(BrowseAt, ArgumentsThatAreMissing) {
    Start();
    CVariant names, states;
    SetTexts(names.value, {Ole("LOCALHOST")});
    EXPECT_EQ(plc->Browse(&names.value, &states.value, nullptr), E_FAIL);
    LONG result = -1;
    EXPECT_EQ(plc->Browse(nullptr, &states.value, &result), S_OK);
    EXPECT_EQ(result, EfpCode(EFP_PARAM_INVALID));
    result = -1;
    EXPECT_EQ(plc->Browse(&names.value, nullptr, &result), S_OK);
    EXPECT_EQ(result, EfpCode(EFP_PARAM_INVALID));
    EXPECT_EQ(Strings(names.value), Strings_{Ole("LOCALHOST")});
    EXPECT_TRUE(BrowseRequests().empty());
}

// A well-formed answer without entries, from a server that says nothing else.
TEST(BrowseEmptyAnswer, GivesEmptyVariants) {
    sorvik::test::CFixtureHttpServer server(sorvik::test::Answer(sorvik::test::Utf16Le(
        u"<Message><Header><Result>OK</Result><Method>Browse</Method></Header><Body></Body>"
        u"</Message>")));
    const CTempStore store(LoopbackSettings(server.Port()));
    CIPlc plc(sorvik::test::TestApp());
    CVariant names, states;
    SetTexts(names.value, {Ole("127.0.0.1")});
    SetTexts(states.value, {Ole("s0")});
    LONG result = -1;
    EXPECT_EQ(plc.Browse(&names.value, &states.value, &result), S_OK);
    EXPECT_EQ(result, EfpCode(EFP_SUCCESS));
    EXPECT_EQ(names.value.vt, VT_EMPTY);
    EXPECT_EQ(states.value.vt, VT_EMPTY);
}

}  // namespace
