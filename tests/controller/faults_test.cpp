// Every fault, switched on by --fault and by the control page.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>

#include "messages.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

struct CFaultRow {
    const char* spec;
    std::function<void(const CHttpReply&, const CControllerProcess&)> check;
};

const CFaultRow kAnswerFaults[] = {
    {"refuse@GetFeature",
     [](const CHttpReply& r, const CControllerProcess&) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(Field(r.text, "Result"), "FAILED");
         EXPECT_EQ(Field(r.text, "Method"), "GetFeature");
         // The Body element is there but empty; a reply without one would give nullopt and fail
         // here.
         EXPECT_EQ(Field(r.text, "Body"), "");
     }},
    {"wrong-method@GetFeature",
     [](const CHttpReply& r, const CControllerProcess&) {
         EXPECT_EQ(Field(r.text, "Result"), "OK");
         // Without an argument the fault answers with the method Browse; the next row names
         // another one.
         EXPECT_EQ(Field(r.text, "Method"), "Browse");
     }},
    {"wrong-method:SetFeature@GetFeature",
     [](const CHttpReply& r, const CControllerProcess&) {
         EXPECT_EQ(Field(r.text, "Method"), "SetFeature");
     }},
    {"garbage@GetFeature",
     [](const CHttpReply& r, const CControllerProcess&) {
         EXPECT_EQ(r.status, 200);
         EXPECT_TRUE(r.complete);
         EXPECT_FALSE(r.text.empty());
         // A search limited to position 0 gives 0 only if the text starts with the tag, so any
         // other result means it does not.
         EXPECT_NE(r.text.rfind("<Message>", 0), 0u);
         EXPECT_FALSE(Field(r.text, "Result").has_value());
     }},
    {"http500@GetFeature",
     [](const CHttpReply& r, const CControllerProcess&) {
         EXPECT_EQ(r.status, 500);
         // Looks in the raw body, not the decoded text, so the page is expected in single-byte
         // characters.
         EXPECT_NE(r.body.find("<html>"), std::string::npos);
     }},
    {"reset@GetFeature",
     [](const CHttpReply& r, const CControllerProcess&) {
         EXPECT_TRUE(r.reset);
         EXPECT_EQ(r.status, 200) << "the headers come before the reset";
         EXPECT_FALSE(r.body.empty());
         // The announced length must not match the bytes received, which shows that the reset cut
         // the body short.
         EXPECT_EQ(r.headers.find("Content-Length: " + std::to_string(r.body.size())),
                   std::string::npos);
     }},
    {"hang@GetFeature",
     [](const CHttpReply& r, const CControllerProcess& sim) {
         EXPECT_TRUE(r.timedOut);
         // Status 0 means that not even a status line came before the client gave up, while the
         // simulator still counts the request as held.
         EXPECT_EQ(r.status, 0);
         EXPECT_EQ(sim.Status()["heldRequests"], 1);
     }},
    // The headers and a first piece at once, the next piece after the client's bound.
    {"trickle:5000@GetFeature",
     [](const CHttpReply& r, const CControllerProcess& sim) {
         EXPECT_TRUE(r.timedOut);
         EXPECT_EQ(r.status, 200);
         EXPECT_FALSE(r.body.empty());
         EXPECT_EQ(r.headers.find("Content-Length: " + std::to_string(r.body.size())),
                   std::string::npos);
         EXPECT_EQ(sim.Status()["heldRequests"], 1) << "held between its pieces";
     }},
};

// A GetFeature on a fresh connection, with a short bound so that a hang ends the wait.
CHttpReply GetLed(const CControllerProcess& sim) {
    const std::string id = ConnectTo(sim);
    return PostMessage(sim.Port(), Request("GetFeature", {{}, id}, FeatureBody("LED")),
                       "/goform/Request?", 800ms);
}

// Every case at once, each with a simulator of its own: the hangs wait out their bound together.
TEST(ControllerFaults, EachAnswerFaultByOptionAndByControlPage) {
    struct CCase {
        CCase(const CFaultRow& r, bool byOption)
            : row(r),
              name(std::string(r.spec) + (byOption ? " by option" : " by control page")),
              sim(byOption ? std::vector<std::string>{"--fault", r.spec}
                           : std::vector<std::string>{}) {}
        const CFaultRow& row;
        std::string name;
        CControllerProcess sim;
        std::future<CHttpReply> reply;
    };
    std::deque<CCase> cases;
    for (const CFaultRow& row : kAnswerFaults) {
        for (bool byOption : {true, false}) {
            CCase& c = cases.emplace_back(row, byOption);
            ASSERT_TRUE(c.sim.Running()) << c.name << ": " << c.sim.Error();
            if (!byOption) {
                ASSERT_EQ(c.sim.Control({{"command", "fault"}, {"fault", row.spec}})["ok"], true)
                    << c.name;
            }
        }
    }
    for (CCase& c : cases) {
        c.reply = std::async(std::launch::async, [&sim = c.sim] { return GetLed(sim); });
    }
    for (CCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.row.check(c.reply.get(), c.sim);
    }
}

TEST(ControllerFaults, DelayHoldsTheAnswerWithoutAThread) {
    CControllerProcess sim({"--fault", "delay:300@Browse"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    auto pending = std::async(std::launch::async,
                              [&sim] { return PostMessage(sim.Port(), Request("Browse")); });
    EXPECT_TRUE(sim.WaitForHeld(1));
    EXPECT_EQ(Field(pending.get().text, "Result"), "OK");
}

TEST(ControllerFaults, TrickleSendsTheWholeAnswerInTheEnd) {
    CControllerProcess sim;
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const CHttpReply whole = PostMessage(sim.Port(), Request("Browse"));
    ASSERT_EQ(sim.Control({{"command", "fault"}, {"fault", "trickle:2@Browse"}})["ok"], true);
    const CHttpReply trickled = PostMessage(sim.Port(), Request("Browse"));
    EXPECT_TRUE(trickled.complete);
    EXPECT_EQ(trickled.headers.substr(0, 15), whole.headers.substr(0, 15));
    EXPECT_EQ(trickled.text, whole.text);
}

TEST(ControllerFaults, TimesAndMethodLimitAFault) {
    CControllerProcess sim({"--fault", "refuse@Browse*2"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const char* expected[] = {"FAILED", "FAILED", "OK"};
    EXPECT_FALSE(ConnectTo(sim).empty()) << "Connect is not refused";
    for (const char* result : expected) {
        EXPECT_EQ(Field(PostMessage(sim.Port(), Request("Browse")).text, "Result"), result);
    }
}

TEST(ControllerFaults, WithoutMethodEveryMethodIsHitUntilCleared) {
    CControllerProcess sim({"--fault", "refuse"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    EXPECT_EQ(Field(PostMessage(sim.Port(), Request("Browse")).text, "Result"), "FAILED");
    EXPECT_TRUE(ConnectTo(sim).empty());
    EXPECT_EQ(sim.Status()["faults"][0], "refuse");
    sim.Control({{"command", "clear-faults"}});
    EXPECT_EQ(Field(PostMessage(sim.Port(), Request("Browse")).text, "Result"), "OK");
}

bool Refused(const CControllerProcess& sim) {
    return !PostMessage(sim.Port(), Request("Browse"), "/goform/Request?", 2s).connected;
}

bool ListensAgainWithin(const CControllerProcess& sim, std::chrono::milliseconds bound) {
    return WaitUntil([&] { return !Refused(sim); }, bound, 20ms);
}

TEST(ControllerFaults, StopListeningByOptionRefusesConnections) {
    CControllerProcess sim({"--fault", "stop-listening"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    WaitUntil([&] { return Refused(sim); }, 5s);
    EXPECT_TRUE(Refused(sim));
}

TEST(ControllerFaults, StopListeningByControlPageComesBack) {
    CControllerProcess sim;
    ASSERT_TRUE(sim.Running()) << sim.Error();
    sim.Control({{"command", "fault"}, {"fault", "stop-listening:400"}});
    const bool refused = WaitUntil([&] { return Refused(sim); }, 5s, 5ms);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(ListensAgainWithin(sim, 10s));
    EXPECT_EQ(Field(PostMessage(sim.Port(), Request("Browse")).text, "Result"), "OK");
}

TEST(ControllerFaults, ExitAfterAnsweringNRequests) {
    for (bool byOption : {true, false}) {
        SCOPED_TRACE(byOption ? "by option" : "by control page");
        CControllerProcess sim(byOption ? std::vector<std::string>{"--fault", "exit-after:2"}
                                        : std::vector<std::string>{});
        ASSERT_TRUE(sim.Running()) << sim.Error();
        if (!byOption) {
            sim.Control({{"command", "fault"}, {"fault", "exit-after:2"}});
        }
        EXPECT_EQ(Field(PostMessage(sim.Port(), Request("Browse")).text, "Result"), "OK");
        EXPECT_FALSE(sim.WaitForExit(100ms).has_value());
        EXPECT_EQ(Field(PostMessage(sim.Port(), Request("Browse")).text, "Result"), "OK");
        EXPECT_EQ(sim.WaitForExit(10s), 0);
    }
}

// The first Browse is answered late; one that arrives meanwhile is past what exit-after allows
// and gets no answer, though the controller has not exited yet.
TEST(ControllerFaults, ARequestPastExitAfterIsDroppedBeforeTheExit) {
    CControllerProcess sim({"--fault", "exit-after:1", "--fault", "delay:500@Browse*1"}, true);
    ASSERT_TRUE(sim.Running()) << sim.Error();
    auto first =
        std::async(std::launch::async, [&] { return PostMessage(sim.Port(), Request("Browse")); });
    ASSERT_TRUE(WaitUntil([&] { return sim.Records("Browse").size() == 1; }, 5s, 5ms));
    const CHttpReply second = PostMessage(sim.Port(), Request("Browse"));
    EXPECT_TRUE(second.connected);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(Field(first.get().text, "Result"), "OK");
    EXPECT_EQ(sim.WaitForExit(10s), 0);
}

TEST(ControllerFaults, BadSpecsAreRefused) {
    for (const char* spec : {"explode", "delay", "delay:soon", "exit-after:2@Browse", "refuse*0",
                             "stop-listening*1"}) {
        CControllerProcess sim({"--fault", spec});
        EXPECT_FALSE(sim.Running()) << spec;
    }
    CControllerProcess sim;
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const auto reply = sim.Control({{"command", "fault"}, {"fault", "explode"}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "unknown fault \"explode\"");
}

}  // namespace
}  // namespace sorvik::test
