// GetChangedFeature as a long poll: answered at once when a registered feature changed after
// the context sent, held on a suspended connection otherwise, TimeOut when the hold runs out.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "messages.h"

namespace sorvik::test {
namespace {

class ControllerLongPoll : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on a
        // valid id and a registered LED.
        ASSERT_TRUE(sim.Running()) << sim.Error();
        id = ConnectTo(sim);
        ASSERT_FALSE(id.empty());
        Call(sim, "RegisterFeature", id, FeatureBody("LED"), "");
    }

    CHttpReply Poll(const std::string& context) {
        return Call(sim, "GetChangedFeature", id, FeatureBody("LED"), context);
    }

    std::future<CHttpReply> PollLater(const std::string& context) {
        return std::async(std::launch::async, [this, context] { return Poll(context); });
    }

    void SetLed(const std::string& value) {
        // Goes through the control page, so the change belongs to no connection.
        sim.Control({{"command", "set"}, {"feature", "LED"}, {"attributes", {{"Run", value}}}});
    }

    CControllerProcess sim{{"--long-poll-ms", "400"}};
    std::string id;
};

TEST_F(ControllerLongPoll, AnswersAtOnceWhenAChangeIsAlreadyThere) {
    SetLed("Off");
    const CHttpReply reply = Poll("0");
    EXPECT_EQ(Field(reply.text, "Result"), "OK");
    EXPECT_FALSE(Field(reply.text, "TimeOut").has_value());
    EXPECT_EQ(Field(reply.text, "ServerContext"), "1");
    EXPECT_NE(reply.text.find("<Feature><Name>LED</Name><Attribute><Name>Run</Name>"
                              "<Value>Off</Value></Attribute>"),
              std::string::npos);
    EXPECT_EQ(sim.Status()["heldRequests"], 0);
}

TEST_F(ControllerLongPoll, HoldsUntilAChange) {
    auto pending = PollLater("0");
    ASSERT_TRUE(sim.WaitForHeld(1));
    SetLed("Off");
    const CHttpReply reply = pending.get();
    EXPECT_FALSE(Field(reply.text, "TimeOut").has_value());
    EXPECT_EQ(Field(reply.text, "ServerContext"), "1");
    EXPECT_NE(reply.text.find("<Name>LED</Name>"), std::string::npos);
}

TEST_F(ControllerLongPoll, AnswersTimeOutWhenTheHoldRunsOut) {
    const CHttpReply reply = Poll("0");
    EXPECT_EQ(Field(reply.text, "Result"), "OK");
    EXPECT_TRUE(Field(reply.text, "TimeOut").has_value());
    EXPECT_EQ(Field(reply.text, "Body"), "");
}

TEST_F(ControllerLongPoll, ReportsOnlyFeaturesThisConnectionRegistered) {
    const std::string other = ConnectTo(sim);
    sim.Control({{"command", "set"}, {"feature", "Priority"}, {"attributes", {{"Value", "9"}}}});
    const CHttpReply mine = Poll("0");
    EXPECT_TRUE(Field(mine.text, "TimeOut").has_value()) << "Priority is not registered";
    Call(sim, "RegisterFeature", other, FeatureBody("Priority"), "");
    const CHttpReply theirs = Call(sim, "GetChangedFeature", other, "", "0");
    EXPECT_NE(theirs.text.find("<Name>Priority</Name>"), std::string::npos);
}

TEST_F(ControllerLongPoll, ContextMarksWhatWasAlreadyTold) {
    SetLed("Off");
    const auto context = Field(Poll("0").text, "ServerContext");
    ASSERT_TRUE(context.has_value());
    // The first reply gave context 1, which covers the only change, so polling with it finds
    // nothing new and runs into the hold limit.
    EXPECT_TRUE(Field(Poll(*context).text, "TimeOut").has_value());
}

TEST_F(ControllerLongPoll, AContextFromTheFutureIsAnsweredAtOnce) {
    const CHttpReply reply = Poll("99");
    EXPECT_FALSE(Field(reply.text, "TimeOut").has_value());
    EXPECT_EQ(Field(reply.text, "ServerContext"), "0");
}

TEST_F(ControllerLongPoll, DisconnectReleasesHeldPolls) {
    auto pending = PollLater("0");
    ASSERT_TRUE(sim.WaitForHeld(1));
    Call(sim, "Disconnect", id);
    EXPECT_EQ(Field(pending.get().text, "Result"), "InvalidConnection");
}

// A change answers the polls of the connections that registered that feature of that controller,
// a disconnect every poll of its connection, and nothing else. Also run under ThreadSanitizer.
TEST(ControllerHoldsConcurrency, ChangesAndDisconnectsAnswerThePollsTheyConcern) {
    struct CPoller {
        std::string controller;
        std::vector<std::string> steps;  // "+F" registers F, "-F" unregisters it
        size_t polls = 1;
    };
    struct CCase {
        const char* row;
        std::vector<CPoller> pollers;
        std::string controller;  // of the change; empty: disconnect pollers[0] instead
        std::string feature;
        std::set<size_t> answered;  // indexes into pollers
    };
    const std::vector<CCase> cases = {
        {"every registrant of the feature",
         {{"PLC_1", {"+LED"}}, {"PLC_1", {"+Priority", "+LED"}}, {"PLC_1", {"+Priority"}}},
         "PLC_1",
         "LED",
         {0, 1}},
        {"only on its own controller",
         {{"PLC_1", {"+LED"}}, {"Slot#2", {"+LED"}}},
         "Slot#2",
         "LED",
         {1}},
        {"a registration counted twice outlives one unregister",
         {{"PLC_1", {"+LED", "+LED", "-LED"}}},
         "PLC_1",
         "LED",
         {0}},
        {"registered again after unregistering",
         {{"PLC_1", {"+LED", "-LED", "+LED"}}},
         "PLC_1",
         "LED",
         {0}},
        {"unregistered is no longer told",
         {{"PLC_1", {"+LED", "-LED"}}, {"PLC_1", {"+LED"}}},
         "PLC_1",
         "LED",
         {1}},
        {"a disconnect answers all its polls and no others",
         {{"PLC_1", {"+LED"}, 2}, {"PLC_1", {"+LED"}}},
         "",
         "",
         {0}},
    };
    for (const CCase& c : cases) {
        CControllerProcess sim({"--long-poll-ms", "60000"});
        ASSERT_TRUE(sim.Running()) << sim.Error();
        std::vector<std::string> ids;
        std::vector<std::pair<size_t, std::future<CHttpReply>>> polls;  // poller, reply
        for (const CPoller& p : c.pollers) {
            const std::string id =
                ConnectTo(sim, p.controller, p.controller == "PLC_1" ? "Tavix" : "TavixSlot");
            for (const std::string& step : p.steps) {
                Call(sim, step[0] == '+' ? "RegisterFeature" : "UnregisterFeature", id,
                     FeatureBody(step.substr(1)));
            }
            for (size_t i = 0; i < p.polls; ++i) {
                polls.emplace_back(ids.size(), std::async(std::launch::async, [&sim, id] {
                                       return Call(sim, "GetChangedFeature", id, "", "0");
                                   }));
            }
            ids.push_back(id);
        }
        ASSERT_TRUE(sim.WaitForHeld(polls.size())) << c.row;
        if (c.controller.empty()) {
            Call(sim, "Disconnect", ids[0]);
        } else {
            sim.Control({{"command", "set"},
                         {"controller", c.controller},
                         {"feature", c.feature},
                         {"attributes", {{"Touched", "yes"}}}});
        }
        size_t expected = 0;
        for (auto& [poller, reply] : polls) {
            if (c.answered.count(poller) == 0) {
                continue;
            }
            ++expected;
            ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready)
                << c.row << ": poller " << poller;
            const std::string text = reply.get().text;
            if (c.controller.empty()) {
                EXPECT_EQ(Field(text, "Result"), "InvalidConnection") << c.row;
            } else {
                EXPECT_NE(text.find("<Name>Touched</Name><Value>yes</Value>"), std::string::npos)
                    << c.row << ": poller " << poller << ": " << text;
            }
        }
        EXPECT_EQ(sim.Status()["heldRequests"], polls.size() - expected) << c.row;
        sim.Stop();
    }
}

TEST(ControllerPeriodicChange, BlinksAnAttribute) {
    CControllerProcess sim({"--long-poll-ms", "5000", "--change", "PLC_1/LED.Run=Off,On@20"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const std::string id = ConnectTo(sim);
    Call(sim, "RegisterFeature", id, FeatureBody("LED"), "");
    std::string context = "0";
    std::set<std::string> seen;
    for (int i = 0; i < 20 && seen.size() < 2; ++i) {
        const CHttpReply reply = Call(sim, "GetChangedFeature", id, "", context);
        context = Field(reply.text, "ServerContext").value_or(context);
        const size_t at = reply.text.find("<Name>Run</Name><Value>");
        if (at != std::string::npos) {
            seen.insert(reply.text.substr(at + 23, 2));
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"Of", "On"}));
}

TEST(ControllerPeriodicChange, RefusesAnUnknownFeature) {
    for (const char* spec : {"Turbo.Run=On@10", "LED.Run=On", "LED.Run=On@0", "LEDRun=On@10"}) {
        CControllerProcess sim({"--change", spec});
        EXPECT_FALSE(sim.Running()) << spec;
    }
}

}  // namespace
}  // namespace sorvik::test
