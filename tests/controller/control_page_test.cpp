// The control page answers every body it cannot read with a JSON refusal, and keeps serving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages.h"

namespace sorvik::test {
namespace {

// The JSON reader's own message quotes what it read last, bytes that are no UTF-8 included.
TEST(ControllerControl, BodiesThatAreNoUtf8AreRefusedWithAJsonError) {
    ControllerProcess sim;
    ASSERT_TRUE(sim.Running()) << sim.Error();
    struct Case {
        const char* row;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"a byte that starts no character, in a string", "{\"command\":\"\xFF\"}"},
        {"a character cut at the end", "{\"command\":\"\xE2\x82"},
        {"a byte outside any string", "\xFE"},
    };
    for (const Case& c : cases) {
        const HttpReply reply = PostControl(sim.Port(), c.body);
        EXPECT_EQ(reply.status, 400) << c.row;
        const auto json = nlohmann::json::parse(reply.body, nullptr, false);
        ASSERT_TRUE(json.is_object()) << c.row << ": " << reply.body;
        EXPECT_EQ(json.value("ok", true), false) << c.row;
        EXPECT_TRUE(json.contains("error")) << c.row;
        EXPECT_TRUE(sim.Status().is_object()) << c.row;
    }
}

}  // namespace
}  // namespace sorvik::test
