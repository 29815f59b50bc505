// --record: one JSON line per request with what the component sent, body decoded.
#include <gtest/gtest.h>

#include "messages.h"

namespace sorvik::test {
namespace {

TEST(ControllerRecord, OneLinePerRequestWithTheDecodedBody) {
    CControllerProcess sim({}, true);
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const std::string browse = Request("Browse");
    // Non-ASCII text survives the UTF-16LE round trip; entities stay as written.
    const std::string connect =
        Request("Connect", {}, ConnectBody("Pr\u00fcfstand &amp; \U0001F680", "Tavix"));
    PostMessage(sim.Port(), browse);
    PostMessage(sim.Port(), connect);
    PostMessage(sim.Port(), Request("Browse"), "/elsewhere");
    sim.Status();  // the control page is not recorded

    const auto lines = sim.Records();
    ASSERT_EQ(lines.size(), 3u);
    struct CRow {
        const char* method;
        std::string body;
        const char* target;
    } rows[] = {{"Browse", browse, "/goform/Request?"},
                {"Connect", connect, "/goform/Request?"},
                {"Browse", Request("Browse"), "/elsewhere"}};
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        SCOPED_TRACE("line " + std::to_string(i));
        ASSERT_TRUE(line.is_object());
        EXPECT_EQ(line["kind"], "http");
        EXPECT_EQ(line["method"], rows[i].method);
        EXPECT_EQ(line["body"], rows[i].body);
        EXPECT_EQ(line["target"], rows[i].target);
        EXPECT_EQ(line["httpMethod"], "POST");
        EXPECT_EQ(line["version"], "HTTP/1.0");
        EXPECT_EQ(line["headers"]["Content-Type"], rows[i].target);
        EXPECT_EQ(line["peer"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
        EXPECT_EQ(line["time"].get<std::string>().size(), 24u);  // 2024-01-02T03:04:05.678Z
    }
}

TEST(ControllerRecord, AnUnopenableFileStopsTheStart) {
    CControllerProcess sim({"--record", "/nonexistent-dir/record.jsonl"});
    EXPECT_FALSE(sim.Running());
}

}  // namespace
}  // namespace sorvik::test
