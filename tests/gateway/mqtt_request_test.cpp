// What a message on the request topics asks: the topics that are requests, the bodies a write
// takes, and the bounds that keep a body from being parsed at all.
#include <gtest/gtest.h>

#include "mqtt_request.h"

namespace sorvik::gateway {
namespace {

// The object around the arrays counts as a level too: Nested(2) gives {"attributes": [[]]}, three
// deep. Nested(kMostBodyDepth) is therefore one level over the limit and Nested(kMostBodyDepth -
// 1) lies exactly on it.
std::string Nested(size_t depth) {
    return "{\"attributes\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// A request needs the exact prefix, a controller, a feature, and then set or get as the last
// level. An empty level, a further level, a missing one, another verb or a prefix that merely
// begins alike gives no request.
TEST(GatewayRequest, TopicsThatAreRequests) {
    const struct {
        const char* topic;
        const char* controller;  // nullptr: no request
        const char* feature;
        bool write;
    } rows[] = {
        {"sorvik/gw/press/LED/set", "press", "LED", true},
        {"sorvik/gw/press/LED/get", "press", "LED", false},
        {"sorvik/gw/press/LED/set/result", nullptr, "", false},
        {"sorvik/gw/press/LED", nullptr, "", false},
        {"sorvik/gw/press//set", nullptr, "", false},
        {"sorvik/gw//LED/set", nullptr, "", false},
        {"sorvik/gw/press/LED/put", nullptr, "", false},
        {"sorvik/gwx/press/LED/set", nullptr, "", false},
        {"sorvik/gw", nullptr, "", false},
        {"other/gw/press/LED/set", nullptr, "", false},
    };
    for (const auto& row : rows) {
        // The body is empty in each row, so the topic alone decides whether there is a request; a
        // write without a body is refused inside the request, not by leaving the request out.
        const std::optional<CMqttRequest> r = ParseRequest("sorvik/gw", row.topic, "");
        ASSERT_EQ(r.has_value(), row.controller != nullptr) << row.topic;
        // Rows that are no request end here: r holds nothing, and row.controller is a null pointer
        // that must not be compared with a std::string.
        if (!r)
            continue;
        EXPECT_EQ(r->controller, row.controller) << row.topic;
        EXPECT_EQ(r->feature, row.feature) << row.topic;
        EXPECT_EQ(r->write, row.write) << row.topic;
    }
}

// The topic is a valid request in each row, so a bad body does not cost the request itself:
// ParseRequest still returns it, with the reason in refusal and the attributes left empty.
TEST(GatewayRequest, BodiesOfWritesAndReads) {
    const struct {
        const char* row;
        const char* verb;
        std::string body;
        const char* id;
        Attributes attributes;
        const char* refusal;  // a part of it; "" for none
    } rows[] = {
        {"write",
         "set",
         R"({"id": "w1", "attributes": [{"name": "Value", "value": "STOP"}]})",
         "w1",
         {{"Value", "STOP"}},
         ""},
        {"write without id", "set", R"({"attributes": []})", "", {}, ""},
        {"write without body", "set", "", "", {}, "parse"},
        {"refused write keeps its id",
         "set",
         R"({"id": "w2", "attributes": [{"name": 1}]})",
         "w2",
         {},
         "string name"},
        {"write without attributes", "set", R"({"id": "w3"})", "w3", {}, "no 'attributes'"},
        {"write that is a list", "set", "[1]", "", {}, "an object"},
        {"id that is no string", "set", R"({"id": 7, "attributes": []})", "", {}, ""},
        {"too deep", "set", Nested(kMostBodyDepth), "", {}, "deeper"},
        {"as deep as allowed", "set", Nested(kMostBodyDepth - 1), "", {}, "string name"},
        {"too large", "set", std::string(kMostBodyBytes + 1, ' '), "", {}, "bytes"},
        {"deep inside a string",
         "set",
         R"({"attributes": [{"name": "[[[[[[[[[[[[", "value": "{{{{{{{{{{\"{{"}]})",
         "",
         {{"[[[[[[[[[[[[", "{{{{{{{{{{\"{{"}},
         ""},
        {"read", "get", "", "", {}, ""},
        {"read with a filter",
         "get",
         R"({"attributes": [{"name": "Run", "value": ""}]})",
         "",
         {{"Run", ""}},
         ""},
        {"read with any object", "get", R"({"other": 1})", "", {}, ""},
        {"read with a body that is no filter", "get", "not json", "", {}, "parse"},
        {"read nested deep", "get", Nested(30000), "", {}, "deeper"},
    };
    for (const auto& row : rows) {
        const std::optional<CMqttRequest> r =
            ParseRequest("sorvik/gw", std::string("sorvik/gw/press/LED/") + row.verb, row.body);
        ASSERT_TRUE(r) << row.row;
        EXPECT_EQ(r->id, row.id) << row.row;
        EXPECT_EQ(r->attributes, row.attributes) << row.row;
        // Every string contains the empty one, so find would pass on any refusal; rows that expect
        // none are compared exactly.
        if (*row.refusal == '\0')
            EXPECT_EQ(r->refusal, "") << row.row;
        else
            EXPECT_NE(r->refusal.find(row.refusal), std::string::npos)
                << row.row << ": " << r->refusal;
    }
}

}  // namespace
}  // namespace sorvik::gateway
