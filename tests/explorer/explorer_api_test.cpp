// sorvik-explorer's API over real HTTP, against the simulator through the client library: what
// the page reads and writes, and the rules that keep other pages and hosts out.
#include "explorer_fixture.h"

namespace sorvik::test {
namespace {

class ExplorerApi : public ExplorerFixture {};

TEST_F(ExplorerApi, PrintsTheUrlWithTheTokenAndSetsTheCookieOnTheFirstLoad) {
    EXPECT_EQ(server.Url(),
              "http://127.0.0.1:" + std::to_string(server.Port()) + "/?token=" + server.Token());
    EXPECT_EQ(server.Token().size(), 32u);
    const CHttpReply page = Get("/?" + Token());
    ASSERT_EQ(page.status, 200) << page.headers;
    EXPECT_NE(page.headers.find("Set-Cookie: sorvik_explorer=" + server.Token()),
              std::string::npos);
    EXPECT_NE(page.headers.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    EXPECT_NE(page.body.find("explorer.js"), std::string::npos);
    const CHttpReply script =
        Get("/explorer.js", "Cookie: sorvik_explorer=" + server.Token() + "\r\n");
    EXPECT_EQ(script.status, 200) << script.headers;
    EXPECT_NE(script.headers.find("text/javascript"), std::string::npos);
}

TEST_F(ExplorerApi, ListsReadsAndWritesAController) {
    const CHttpReply list = Get("/api/controllers?host=127.0.0.1&" + Token());
    ASSERT_EQ(list.status, 200) << list.body;
    ASSERT_FALSE(Body(list).empty()) << list.body;
    EXPECT_EQ(Body(list)[0]["name"], "PLC_1");
    const std::string path = Body(list)[0]["path"];

    const CHttpReply features = Get("/api/features?path=" + path + "&" + Token());
    ASSERT_EQ(features.status, 200) << features.body;
    const nlohmann::json offered = Body(features);
    EXPECT_EQ(offered["state"], "connected");
    bool hasKeySwitch = false;
    for (const nlohmann::json& f : offered["features"])
        hasKeySwitch = hasKeySwitch || f["name"] == "KeySwitch";
    EXPECT_TRUE(hasKeySwitch) << features.body;

    const std::string write = nlohmann::json{
        {"path", path},
        {"feature", "KeySwitch"},
        {"attributes",
         {{"Value", "STOP"}}}}.dump();
    const CHttpReply written = Post("/api/set?" + Token(), write);
    ASSERT_EQ(written.status, 200) << written.body;
    const CHttpReply read = Get("/api/attributes?path=" + path + "&feature=KeySwitch&" + Token());
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(Attribute(Body(read), "Value"), "STOP") << read.body;
    EXPECT_TRUE(Body(read)["read"].is_string());
}

// A host is named as the user types it; the port is the settings' one.
TEST_F(ExplorerApi, ListsAndReadsTheControllersOfANamedHost) {
    const std::string port = std::to_string(sim.Port());
    for (const std::string host : {"LOCALHOST", "localhost", "127.0.0.1"}) {
        const CHttpReply list = Get("/api/controllers?host=" + host + "&" + Token());
        ASSERT_EQ(list.status, 200) << host << "\n" << list.body;
        const nlohmann::json found = Body(list);
        ASSERT_EQ(found.size(), 2u) << host << "\n" << list.body;
        EXPECT_EQ(found[0]["name"], "PLC_1") << host;
        const std::string path = found[0]["path"];
        EXPECT_EQ(path, "http://" + host + ":" + port + "//goform/Request\\PLC_1\\Tavix") << host;
        const CHttpReply read =
            Get("/api/attributes?path=" + path + "&feature=KeySwitch&" + Token());
        ASSERT_EQ(read.status, 200) << host << "\n" << read.body;
        EXPECT_EQ(Attribute(Body(read), "Value"), "RUN") << host << "\n" << read.body;
    }
}

// As the gateway's results and the CLI's JSON: the code's number and its name, and what the
// feature asks for when the catalogue refused it.
TEST_F(ExplorerApi, AnswersARefusalWithTheCodesNumberNameAndText) {
    struct CRow {
        const char* feature;
        const char* value;  // none: a read
        EFP_ERROR code;
        const char* hint;
    };
    const CRow rows[] = {
        {"NoSuchFeature", "1", EFP_FEATURE_INVALID, nullptr},
        {"KeySwitch", "BANANA", EFP_PARAM_INVALID, "KeySwitch takes Value=MRES|STOP|RUN|RUNP"},
        {"Diagnostic", nullptr, EFP_PARAM_INVALID,
         "Diagnostic needs the attribute Language=GERMAN|ENGLISH|FRENCH"},
    };
    const std::string path = "127.0.0.1\\PLC_1\\Tavix";
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.feature);
        const CHttpReply refused =
            row.value == nullptr
                ? Get("/api/attributes?path=" + path + "&feature=" + row.feature + "&" + Token())
                : Post("/api/set?" + Token(), nlohmann::json{{"path", path},
                                                             {"feature", row.feature},
                                                             {"attributes", {{"Value", row.value}}}}
                                                  .dump());
        EXPECT_EQ(refused.status, 422) << refused.body;
        const nlohmann::json body = Body(refused);
        EXPECT_EQ(body["code"], EfpCode(row.code)) << refused.body;
        EXPECT_EQ(body["name"], EfpErrorName(EfpCode(row.code))) << refused.body;
        EXPECT_FALSE(body["text"].get<std::string>().empty()) << refused.body;
        EXPECT_EQ(body.value("hint", ""), row.hint == nullptr ? "" : row.hint) << refused.body;
    }
}

TEST_F(ExplorerApi, StreamsTheChangesOfWatchedFeatures) {
    CEventStream stream(server.Port(),
                        "GET /api/events?" + Token() + " HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
    ASSERT_TRUE(stream.WaitFor({"text/event-stream"})) << stream.Text();
    const std::string watch = std::string("{\"path\":\"") + kPath + "\",\"feature\":\"KeySwitch\"}";
    const CHttpReply watched = Post("/api/watch?" + Token(), watch);
    ASSERT_EQ(watched.status, 200) << watched.body;
    // nlohmann's objects keep their keys sorted.
    EXPECT_TRUE(stream.WaitFor(
        {"\"state\":\"connected\"", "\"value\":\"RUN\"", "\"feature\":\"KeySwitch\""}))
        << stream.Text();
    sim.Set("KeySwitch", "Value", "STOP");
    EXPECT_TRUE(stream.WaitFor({"\"value\":\"STOP\"", "\"feature\":\"KeySwitch\""}))
        << stream.Text();

    const CHttpReply unwatched = Post("/api/unwatch?" + Token(), watch);
    EXPECT_EQ(Body(unwatched)["was"], true) << unwatched.body;
    EXPECT_EQ(Body(Post("/api/unwatch?" + Token(), watch))["was"], false);
}

TEST_F(ExplorerApi, RefusesWhatTheRulesKeepOut) {
    const std::string port = std::to_string(server.Port());
    const std::string good = "/api/controllers?host=127.0.0.1&" + Token();
    const std::string write = std::string("{\"path\":\"") + kPath +
                              "\",\"feature\":\"KeySwitch\",\"attributes\":{\"Value\":\"RUN\"}}";
    auto request = [&](const std::string& method, const std::string& target,
                       const std::string& host, const std::string& extra = "",
                       const std::string& body = "") {
        return method + " " + target + " HTTP/1.0\r\nHost: " + host + "\r\n" + extra +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string json = "Content-Type: application/json\r\n";
    const struct {
        const char* name;
        std::string raw;
        int status;
    } cases[] = {
        {"no token", request("GET", "/api/controllers", Host()), 403},
        {"no token for the page", request("GET", "/", Host()), 403},
        {"wrong token",
         request("GET", "/api/controllers?token=00000000000000000000000000000000", Host()), 403},
        {"wrong cookie",
         request("GET", "/api/controllers", Host(),
                 "Cookie: sorvik_explorer=" + std::string(32, 'a') + "\r\n"),
         403},
        {"short token",
         request("GET", "/api/controllers?token=" + server.Token().substr(1), Host()), 403},
        {"a rebound name as Host", request("GET", good, "evil.example:" + port), 421},
        {"no Host", "GET " + good + " HTTP/1.0\r\n\r\n", 421},
        {"another port in Host", request("GET", good, "127.0.0.1:1"), 421},
        {"GET for a write", request("GET", "/api/set?" + Token(), Host()), 405},
        {"a form for a write",
         request("POST", "/api/set?" + Token(), Host(),
                 "Content-Type: application/x-www-form-urlencoded\r\n", "path=x"),
         415},
        {"a body that is not JSON", request("POST", "/api/set?" + Token(), Host(), json, "{x"),
         400},
        {"JSON without the feature",
         request("POST", "/api/set?" + Token(), Host(), json, "{\"path\":\"x\",\"attributes\":{}}"),
         400},
        {"POST for a read", request("POST", good, Host(), json, "{}"), 405},
        {"no such API", request("GET", "/api/none?" + Token(), Host()), 404},
        {"the stream without a token", request("GET", "/api/events", Host()), 403},
        {"GET for a watch", request("GET", "/api/watch?" + Token(), Host()), 405},
        {"a watch without JSON",
         request("POST", "/api/watch?" + Token(), Host(), "Content-Type: text/plain\r\n", "{}"),
         415},
        {"localhost as Host", request("GET", good, "localhost:" + port), 200},
        {"the token as a cookie",
         request("GET", "/api/controllers?host=127.0.0.1", Host(),
                 "Cookie: sorvik_explorer=" + server.Token() + "\r\n"),
         200},
        {"a JSON write", request("POST", "/api/set?" + Token(), Host(), json, write), 200},
    };
    for (const auto& c : cases) {
        const CHttpReply reply = SendRaw(server.Port(), c.raw);
        EXPECT_EQ(reply.status, c.status) << c.name << "\n" << reply.headers << reply.body;
    }
}

TEST_F(ExplorerApi, BindsAnAddressOthersCanReachOnlyWhenAllowed) {
    EXPECT_THROW(explorer::CExplorerServer(controllers, events, {"0.0.0.0", 0, false}),
                 std::runtime_error);
    EXPECT_THROW(explorer::CExplorerServer(controllers, events, {"not-an-address", 0, false}),
                 std::runtime_error);
    EXPECT_FALSE(explorer::IsLoopback("10.0.0.1"));
    EXPECT_TRUE(explorer::IsLoopback("127.0.0.2"));
}

}  // namespace
}  // namespace sorvik::test
