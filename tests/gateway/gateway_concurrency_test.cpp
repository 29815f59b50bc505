// The gateway under ThreadSanitizer (in that lane the program is built with it, and a race ends
// it with TSan's exit status): many controllers on one simulator, writes, reads and metrics from
// several MQTT clients and threads at once, a broker restart and a stop while all of that goes
// on. The gateway runs as its own program: in one process, Paho's clients wait on each other's
// network loop, and a connect takes a second or more. Each loop is bounded and ends by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "gateway_fixture.h"
#include "support/raw_http.h"
#include "support/wait.h"
#include "tsan_suppressions.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

constexpr int kSimulated = 3;    // controllers of the simulator: PLC_1 to PLC_3
constexpr int kControllers = 6;  // of the gateway: c0 to c5, two on each
constexpr int kClients = 3;

class GatewayConcurrency : public GatewayProgram {
  protected:
    // A simulator whose model has the built-in controller three times over.
    GatewayConcurrency() {
        nlohmann::json model = m_sim->Control({{"command", "model"}});
        nlohmann::json controllers = nlohmann::json::array();
        for (int i = 1; i <= kSimulated; ++i) {
            nlohmann::json c = model["controllers"][0];
            c.erase("sequence");
            c["name"] = "PLC_" + std::to_string(i);
            c["vmdId"] = std::to_string(i);
            for (nlohmann::json& f : c["features"])
                f.erase("changedAt");
            controllers.push_back(std::move(c));
        }
        const std::string path = m_dir + "/model.json";
        std::ofstream(path) << nlohmann::json{{"controllers", controllers}}.dump();
        m_store.reset();
        m_sim = std::make_unique<CControllerProcess>(std::vector<std::string>{"--config", path});
        m_store = std::make_unique<CTempStore>(
            PortSettings(m_sim->Port(), {DwordLine("ReconnectAttempt", 0)}));
    }
    // The gateway on this broker, c0 to c5 on the simulator's controllers in turn.
    void StartMany() {
        std::string controllers;
        for (int i = 0; i < kControllers; ++i) {
            controllers += "[[controller]]\nname = \"c" + std::to_string(i) +
                           "\"\nhost = \"127.0.0.1\"\ncontroller = \"" + Simulated(i) +
                           "\"\nwatch = [\"LED\", \"KeySwitch\"]\n";
        }
        m_metricsPort = FreePort();
        const std::string config =
            WriteConfig({}, "metrics_port = " + std::to_string(m_metricsPort) + "\n", controllers);
        m_gw = CChildProcess({SORVIK_GATEWAY_PATH, "--config", config}, m_dir + "/gw.log",
                             TsanSuppressedEnvironment(m_dir));
        for (int i = 0; i < kControllers; ++i) {
            ASSERT_TRUE(m_sub->WaitForField(Topic(i, "KeySwitch"), "source", "initial"))
                << "c" << i << "\n"
                << m_gw.Log();
        }
    }
    static std::string Simulated(int controller) {
        return "PLC_" + std::to_string(controller % kSimulated + 1);
    }
    // A change at every simulated controller.
    void ChangeAll(const std::string& run) const {
        for (int i = 0; i < kSimulated; ++i) {
            m_sim->Control({{"command", "set"},
                            {"controller", Simulated(i)},
                            {"feature", "LED"},
                            {"attributes", {{"Run", run}}}});
        }
    }
    static std::string Topic(int controller, const std::string& rest) {
        return "sorvik/gw/c" + std::to_string(controller) + "/" + rest;
    }
    // mosquitto_pub or mosquitto_sub as a client of its own.
    std::vector<std::string> Client(const char* program, const std::string& id) const {
        return {program, "-h", "127.0.0.1", "-p", std::to_string(m_broker->Port()),
                "-i",    id,   "-q",        "1"};
    }
    // Clients of their own, each writing and reading every controller from its own thread and
    // each watching every controller's KeySwitch, with a thread that reads the metrics page
    // meanwhile; the pages that were served.
    int RunClients(int rounds) {
        std::vector<CChildProcess> watchers;
        for (int c = 0; c < kClients; ++c) {
            std::vector<std::string> argv = Client("/usr/bin/mosquitto_sub", Id("watch", c));
            argv.insert(argv.end(), {"-t", "sorvik/gw/+/KeySwitch", "-v", "-C",
                                     std::to_string(kControllers), "-W", "20"});
            watchers.emplace_back(argv, m_dir + "/" + Id("watch", c) + ".log");
        }
        std::vector<std::thread> threads;
        for (int c = 0; c < kClients; ++c)
            threads.emplace_back([this, c, rounds] { Write(c, rounds); });
        std::atomic<int> pages = 0;
        threads.emplace_back([&] {
            for (int r = 0; r < rounds; ++r)
                pages += SendRaw(m_metricsPort, "GET / HTTP/1.0\r\n\r\n", 5s).status == 200;
        });
        for (std::thread& t : threads)
            t.join();
        for (int c = 0; c < kClients; ++c) {
            EXPECT_EQ(watchers[c].WaitForExit(20s), 0) << "watcher " << c << watchers[c].Log();
            const std::string seen = watchers[c].Log();
            for (int i = 0; i < kControllers; ++i)
                EXPECT_NE(seen.find(Topic(i, "KeySwitch ")), std::string::npos) << i << seen;
        }
        return pages;
    }
    // Client c's writes and reads, round r on controller (c + r) mod kControllers.
    void Write(int c, int rounds) const {
        for (int r = 0; r < rounds; ++r) {
            const int i = (c + r) % kControllers;
            std::vector<std::string> set = Client("/usr/bin/mosquitto_pub", Id("set", c));
            set.insert(set.end(), {"-t", Topic(i, "KeySwitch/set"), "-m",
                                   R"({"id": ")" + Id("w", c) + "-" + std::to_string(r) +
                                       R"(", "attributes": [{"name": "Value", "value": ")" +
                                       (r % 2 ? "RUN" : "STOP") + "\"}]}"});
            EXPECT_EQ(RunToEnd(set, m_dir + "/" + Id("set", c) + ".log"), 0);
            std::vector<std::string> get = Client("/usr/bin/mosquitto_pub", Id("get", c));
            get.insert(get.end(), {"-t", Topic(i, "LED/get"), "-n"});
            EXPECT_EQ(RunToEnd(get, m_dir + "/" + Id("get", c) + ".log"), 0);
        }
    }
    static std::string Id(const char* what, int c) { return what + std::to_string(c); }
    // The write results that have not arrived within one bound for them all.
    std::set<std::string> MissingResults(std::set<std::string> ids) const {
        WaitUntil([&] {
            for (const CReceived& r : m_sub->All()) {
                if (r.topic.ends_with("/KeySwitch/set/result"))
                    ids.erase(r.Json().value("id", ""));
            }
            return ids.empty();
        });
        return ids;
    }

    std::uint16_t m_metricsPort = 0;
    CChildProcess m_gw;
};

TEST_F(GatewayConcurrency, ManyControllersServeSeveralClientsAtOnce) {
    StartBroker();
    StartMany();
    constexpr int kRounds = 8;
    std::thread changes([&] {
        for (const char* run : {"Blink", "Off", "On", "Blink"})
            ChangeAll(run);
    });
    EXPECT_EQ(RunClients(kRounds), kRounds);
    changes.join();
    std::set<std::string> ids;
    for (int c = 0; c < kClients; ++c) {
        for (int r = 0; r < kRounds; ++r)
            ids.insert(Id("w", c) + "-" + std::to_string(r));
    }
    EXPECT_EQ(MissingResults(ids), std::set<std::string>{}) << m_gw.Log();
    EXPECT_EQ(m_gw.Stop(), 0) << m_gw.Log();
}

// The broker goes away while the controllers change: the queue fills from their threads as
// the sender waits, then drains into the restarted broker, and writes are served again.
TEST_F(GatewayConcurrency, BrokerRestartWhileControllersChange) {
    StartBroker();
    StartMany();
    std::atomic<bool> restarted = false;
    std::thread changes([&] {
        const char* runs[] = {"Blink", "Off", "On"};
        for (int i = 0; i < 300 && !restarted; ++i)
            ChangeAll(runs[i % 3]);
        ChangeAll("Last");
    });
    // The broker is a child of this thread: it must be started here.
    m_broker->Stop();
    ASSERT_TRUE(m_broker->Start()) << m_broker->Error();
    restarted = true;
    changes.join();
    for (int i = 0; i < kControllers; ++i) {
        EXPECT_TRUE(m_sub->WaitFor([&](const CReceived& r) {
            return r.topic == Topic(i, "LED") && r.payload.find("Last") != std::string::npos;
        })) << "c"
            << i;
    }
    m_sub->Publish(Topic(1, "KeySwitch/set"),
                   R"({"id": "after", "attributes": [{"name": "Value", "value": "STOP"}]})");
    EXPECT_EQ(MissingResults({"after"}), std::set<std::string>{}) << m_gw.Log();
    EXPECT_EQ(m_gw.Stop(), 0) << m_gw.Log();
}

// Stop while the clients' requests and the controllers' changes still come in.
TEST_F(GatewayConcurrency, StopDuringWork) {
    StartBroker();
    StartMany();
    std::thread clients([&] { RunClients(6); });
    std::thread changes([&] {
        for (const char* run : {"Blink", "Off", "On"})
            ChangeAll(run);
    });
    ASSERT_TRUE(m_sub->WaitFor(
        [](const CReceived& r) { return r.topic.ends_with("/KeySwitch/set/result"); }));
    EXPECT_EQ(m_gw.Stop(), 0) << m_gw.Log();
    clients.join();
    changes.join();
    EXPECT_TRUE(m_sub->WaitFor([](const CReceived& r) {
        return r.topic == "sorvik/gw/status" && r.payload == "offline";
    }));
}

}  // namespace
}  // namespace sorvik::test
