// The control page answers every body it cannot read with a JSON refusal, and keeps serving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"

namespace sorvik::test {
namespace {

// The JSON reader's own message quotes what it read last, bytes that are no UTF-8 included.
TEST(ControllerControl, BodiesThatAreNoUtf8AreRefusedWithAJsonError) {
    CControllerProcess sim;
    ASSERT_TRUE(sim.Running()) << sim.Error();
    struct CCase {
        const char* row;
        std::string body;
    };
    const std::vector<CCase> cases = {
        {"a byte that starts no character, in a string", "{\"command\":\"\xFF\"}"},
        {"a character cut at the end", "{\"command\":\"\xE2\x82"},
        {"a byte outside any string", "\xFE"},
    };
    for (const CCase& c : cases) {
        const CHttpReply reply = PostControl(sim.Port(), c.body);
        EXPECT_EQ(reply.status, 400) << c.row;
        const auto json = nlohmann::json::parse(reply.body, nullptr, false);
        ASSERT_TRUE(json.is_object()) << c.row << ": " << reply.body;
        EXPECT_EQ(json.value("ok", true), false) << c.row;
        EXPECT_TRUE(json.contains("error")) << c.row;
        EXPECT_TRUE(sim.Status().is_object()) << c.row;
    }
}

// A delay is a whole number of milliseconds that fits the answerer's clock; anything else
// would be converted out of range.
TEST(ControllerControl, DiscoveryDelaysOutOfRangeAreRefused) {
    CControllerProcess sim;
    ASSERT_TRUE(sim.Running()) << sim.Error();
    struct CCase {
        const char* row;
        const char* delay;
    };
    const std::vector<CCase> cases = {
        {"far beyond any integer", "1e300"}, {"a fraction", "2.5"}, {"negative", "-1"},
        {"beyond 32 bits", "4294967296"},    {"text", "\"10\""},
    };
    for (const CCase& c : cases) {
        const CHttpReply reply = PostControl(
            sim.Port(), std::string("{\"command\":\"discovery\",\"delayMs\":") + c.delay + "}");
        EXPECT_EQ(reply.status, 400) << c.row;
        const auto status = sim.Status();
        ASSERT_TRUE(status.is_object()) << c.row;
        EXPECT_EQ(status["discovery"]["delayMs"], 0) << c.row;
    }
    EXPECT_EQ(PostControl(sim.Port(), R"({"command":"discovery","delayMs":2147483647})").status,
              200);
    EXPECT_EQ(sim.Status()["discovery"]["delayMs"], 2147483647);
}

}  // namespace
}  // namespace sorvik::test
