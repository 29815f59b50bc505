// sorvik-explorer under many clients at once: writes, reads and watches on several controllers
// from several threads, event streams opening and closing, and the server stopped during it.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "explorer_fixture.h"

namespace sorvik::test {
namespace {

// Drives one in-process explorer server with raw HTTP from many threads, against a simulator that
// starts from a model file written for the test. The fixture builds the request text, and worker
// threads run Client and Streams, which add to a shared atomic count that is checked after the
// joins. The second test counts answers instead of failures and destroys the server while its
// workers still send, so they use a port and requests prepared beforehand.
constexpr int kControllers = 6;
// Clients take controllers 1 to 4, one each, so no two write the same key switch. Keep this below
// kControllers, whose last controller belongs to the long-lived watcher.
constexpr int kClients = 4;
constexpr int kRounds = 6;

// A simulator model of kControllers controllers, each with the key switch and the LED.
class CModelFile {
  public:
    CModelFile() {
        nlohmann::json controllers = nlohmann::json::array();
        for (int c = 1; c <= kControllers; ++c) {
            controllers.push_back({{"name", "PLC_" + std::to_string(c)},
                                   {"type", "Tavix"},
                                   {"status", "RUN"},
                                   {"features",
                                    {{{"name", "KeySwitch"}, {"attributes", {{"Value", "RUN"}}}},
                                     {{"name", "LED"}, {"attributes", {{"Value", "Off"}}}}}}});
        }
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the simulator, a later member of the fixture, starts from it.
        std::ofstream(m_path) << nlohmann::json{{"controllers", controllers}}.dump();
    }
    ~CModelFile() { std::filesystem::remove(m_path); }
    const std::string& Path() const { return m_path; }

  private:
    // The process id keeps test processes that run side by side from overwriting each other's
    // model.
    std::string m_path = (std::filesystem::temp_directory_path() /
                          ("sorvik-explorer-model-" + std::to_string(getpid()) + ".json"))
                             .string();
};

std::string ControllerPath(int c) {
    return "127.0.0.1\\\\PLC_" + std::to_string(c) + "\\\\Tavix";  // as JSON writes it
}

class ExplorerConcurrency : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(sim.Running()) << sim.Error(); }

    // query, if any, ends in '&'.
    std::string Raw(const std::string& method, const std::string& api, const std::string& body = "",
                    const std::string& query = "") const {
        // The token comes last, which is why query must bring its own '&': "a=1&" gives
        // "?a=1&token=...", and an empty query gives "?token=...". It reads the live server, so it
        // must not be called after server.reset().
        return method + " " + api + "?" + query + "token=" + server->Token() +
               " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server->Port()) +
               "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    std::string Watch(int c) const {
        return "{\"path\":\"" + ControllerPath(c) + "\",\"feature\":\"KeySwitch\"}";
    }
    // The value goes in unescaped, so it must not hold quotes or backslashes.
    std::string Write(int c, const std::string& value) const {
        return "{\"path\":\"" + ControllerPath(c) +
               "\",\"feature\":\"KeySwitch\",\"attributes\":{\"Value\":\"" + value + "\"}}";
    }
    // One client's rounds on its controller: a write, a read, a watch and an unwatch.
    void Client(int c, std::atomic<int>& failures) const {
        const uint16_t port = server->Port();
        for (int round = 0; round < kRounds; ++round) {
            // Even rounds write STOP and odd ones RUN. As the model starts with RUN, each round
            // changes the value, and a read that returns the old one counts as a failure.
            const std::string value = round % 2 ? "RUN" : "STOP";
            const std::string read =
                "path=127.0.0.1%5CPLC_" + std::to_string(c) + "%5CTavix&feature=KeySwitch&";
            // A braced list is evaluated from left to right, so the write comes before the read
            // and the watch before the unwatch.
            const CHttpReply replies[] = {
                SendRaw(port, Raw("POST", "/api/set", Write(c, value))),
                SendRaw(port, Raw("GET", "/api/attributes", "", read)),
                SendRaw(port, Raw("POST", "/api/watch", Watch(c))),
                SendRaw(port, Raw("POST", "/api/unwatch", Watch(c))),
            };
            for (const CHttpReply& reply : replies)
                failures += reply.status != 200;
            // Holds only because no other client writes to controller c.
            failures += Attribute(Body(replies[1]), "Value") != value;
        }
    }
    // Streams that open, see their first line and close again.
    void Streams(std::atomic<int>& failures) const {
        for (int round = 0; round < kRounds; ++round) {
            // Destroyed at the end of each round, which closes the connection while other streams
            // and calls go on.
            CEventStream stream(server->Port(), Raw("GET", "/api/events"));
            failures += !stream.WaitFor({"200 OK", ":\n\n"});
        }
    }

    // The order of these members matters: the simulator needs the model's path, the store needs
    // the simulator's port, and the server needs events and controllers. Destruction runs
    // backwards, so the server goes first and the model file last.
    CModelFile model;
    CControllerProcess sim{{"--config", model.Path()}};
    CTempStore store{PortSettings(sim.Port())};
    explorer::CEventHub events;
    explorer::CControllers controllers{Plc::FromModule(SORVIK_MODULE_PATH), events};
    // Held by pointer so that a test can destroy the server before the rest of the fixture.
    std::unique_ptr<explorer::CExplorerServer> server = std::make_unique<explorer::CExplorerServer>(
        controllers, events, explorer::CServerOptions{});
};

TEST_F(ExplorerConcurrency, ServesManyClientsOnManyControllersAtOnce) {
    // Opened before the watch is requested, so that the stream is already there when the first
    // event goes out.
    CEventStream watcher(server->Port(), Raw("GET", "/api/events"));
    ASSERT_TRUE(watcher.WaitFor({"200 OK"})) << watcher.Text();
    ASSERT_EQ(SendRaw(server->Port(), Raw("POST", "/api/watch", Watch(kControllers))).status, 200);
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    // c is captured by value because the loop changes it while the threads run.
    for (int c = 1; c <= kClients; ++c)
        threads.emplace_back([&, c] { Client(c, failures); });
    for (int s = 0; s < 2; ++s)
        threads.emplace_back([&] { Streams(failures); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(watcher.WaitFor({"\"feature\":\"KeySwitch\"", "\"path\":\"127.0.0.1\\\\PLC_6"}))
        << watcher.Text();
}

// The server stops under calls, watches and open streams: every stream ends, and every request
// ends with an answer or a closed connection, none hangs.
TEST_F(ExplorerConcurrency, StopsDuringCallsAndStreams) {
    std::vector<std::unique_ptr<CEventStream>> streams;
    for (int s = 0; s < 8; ++s) {
        streams.push_back(
            std::make_unique<CEventStream>(server->Port(), Raw("GET", "/api/events")));
        ASSERT_TRUE(streams.back()->WaitFor({"200 OK"})) << streams.back()->Text();
    }
    // Port and requests are taken now, because the workers go on sending after server has become
    // null.
    const uint16_t port = server->Port();
    const std::vector<std::string> requests = {Raw("POST", "/api/set", Write(1, "STOP")),
                                               Raw("POST", "/api/watch", Watch(2)),
                                               Raw("GET", "/api/controllers")};
    std::atomic<int> answered = 0;
    std::atomic<bool> stopped = false;
    std::vector<std::thread> threads;
    for (const std::string& request : requests) {
        threads.emplace_back([&, request] {
            // Any status but 0 counts, a refusal too. The limit of 50 rounds ends the worker even
            // if stopped is never set.
            for (int round = 0; round < 50 && !stopped; ++round)
                answered += SendRaw(port, request, 5s).status != 0;
        });
    }
    // And one call is surely under way: its controller answers late.
    sim.Control({{"command", "fault"}, {"fault", "delay:300@GetFeature*1"}});
    threads.emplace_back([&, read = Raw("GET", "/api/attributes", "",
                                        "path=127.0.0.1%5CPLC_3%5CTavix&feature=KeySwitch&")] {
        answered += SendRaw(port, read, 5s).status != 0;
    });
    ASSERT_TRUE(sim.WaitForStatus([](const nlohmann::json& s) { return s["faults"].empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return answered >= 3; }, 10s));
    // Destroys the server in the midst of the traffic. stopped is set only afterwards, so that
    // workers with rounds left keep sending during the stop.
    server.reset();
    stopped = true;
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& stream : streams) {
        // Waiting for text that does not come makes WaitFor read on until the server closes the
        // stream or 2 s pass. Ended() then tells which of the two it was.
        EXPECT_FALSE(stream->WaitFor({"never sent"}, 2s));
        EXPECT_TRUE(stream->Ended()) << stream->Text();
    }
}

}  // namespace
}  // namespace sorvik::test
