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
        ASSERT_TRUE(sim.Running()) << sim.Error();
        id = ConnectTo(sim);
        ASSERT_FALSE(id.empty());
        Call(sim, "RegisterFeature", id, FeatureBody("LED"), "");
    }

    HttpReply Poll(const std::string& context) {
        return Call(sim, "GetChangedFeature", id, FeatureBody("LED"), context);
    }

    std::future<HttpReply> PollLater(const std::string& context) {
        return std::async(std::launch::async, [this, context] { return Poll(context); });
    }

    void SetLed(const std::string& value) {
        sim.Control({{"command", "set"}, {"feature", "LED"}, {"attributes", {{"Run", value}}}});
    }

    ControllerProcess sim{{"--long-poll-ms", "400"}};
    std::string id;
};

TEST_F(ControllerLongPoll, AnswersAtOnceWhenAChangeIsAlreadyThere) {
    SetLed("Off");
    const HttpReply reply = Poll("0");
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
    const HttpReply reply = pending.get();
    EXPECT_FALSE(Field(reply.text, "TimeOut").has_value());
    EXPECT_EQ(Field(reply.text, "ServerContext"), "1");
    EXPECT_NE(reply.text.find("<Name>LED</Name>"), std::string::npos);
}

TEST_F(ControllerLongPoll, AnswersTimeOutWhenTheHoldRunsOut) {
    const HttpReply reply = Poll("0");
    EXPECT_EQ(Field(reply.text, "Result"), "OK");
    EXPECT_TRUE(Field(reply.text, "TimeOut").has_value());
    EXPECT_EQ(Field(reply.text, "Body"), "");
}

TEST_F(ControllerLongPoll, ReportsOnlyFeaturesThisConnectionRegistered) {
    const std::string other = ConnectTo(sim);
    sim.Control({{"command", "set"}, {"feature", "Priority"}, {"attributes", {{"Value", "9"}}}});
    const HttpReply mine = Poll("0");
    EXPECT_TRUE(Field(mine.text, "TimeOut").has_value()) << "Priority is not registered";
    Call(sim, "RegisterFeature", other, FeatureBody("Priority"), "");
    const HttpReply theirs = Call(sim, "GetChangedFeature", other, "", "0");
    EXPECT_NE(theirs.text.find("<Name>Priority</Name>"), std::string::npos);
}

TEST_F(ControllerLongPoll, ContextMarksWhatWasAlreadyTold) {
    SetLed("Off");
    const auto context = Field(Poll("0").text, "ServerContext");
    ASSERT_TRUE(context.has_value());
    EXPECT_TRUE(Field(Poll(*context).text, "TimeOut").has_value());
}

TEST_F(ControllerLongPoll, AContextFromTheFutureIsAnsweredAtOnce) {
    const HttpReply reply = Poll("99");
    EXPECT_FALSE(Field(reply.text, "TimeOut").has_value());
    EXPECT_EQ(Field(reply.text, "ServerContext"), "0");
}

TEST_F(ControllerLongPoll, DisconnectReleasesHeldPolls) {
    auto pending = PollLater("0");
    ASSERT_TRUE(sim.WaitForHeld(1));
    Call(sim, "Disconnect", id);
    EXPECT_EQ(Field(pending.get().text, "Result"), "InvalidConnection");
}

TEST(ControllerPeriodicChange, BlinksAnAttribute) {
    ControllerProcess sim({"--long-poll-ms", "5000", "--change", "PLC_1/LED.Run=Off,On@20"});
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const std::string id = ConnectTo(sim);
    Call(sim, "RegisterFeature", id, FeatureBody("LED"), "");
    std::string context = "0";
    std::set<std::string> seen;
    for (int i = 0; i < 20 && seen.size() < 2; ++i) {
        const HttpReply reply = Call(sim, "GetChangedFeature", id, "", context);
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
        ControllerProcess sim({"--change", spec});
        EXPECT_FALSE(sim.Running()) << spec;
    }
}

}  // namespace
}  // namespace sorvik::test
