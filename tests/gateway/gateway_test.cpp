// sorvik-gateway end to end: the real program between sorvik-controller and a real mosquitto,
// read by a subscriber of our own. Values, statuses, writes and their refusals; nothing lost
// when the broker or the gateway goes away; a controller's outage told as it happens.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "gateway_fixture.h"
#include "support/raw_http.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;

const std::string kLed = std::string(kBase) + "/LED";

// The value of the attribute Run, or an empty string when the message lists none. The payload must
// be JSON with an "attributes" key, because operator[] on a const json object requires the key to
// exist. Callers therefore compare the topic first and let && keep other messages, such as the
// plain "online" status, away from here.
std::string RunOf(const CReceived& r) {
    const nlohmann::json value = r.Json();
    for (const nlohmann::json& a : value["attributes"]) {
        if (a["name"] == "Run")
            return a["value"];
    }
    return {};
}

// Every seq of topic from 1 to the last, each first seen after the one before: duplicates
// are allowed, gaps and reordering are not.
void ExpectEverySeqInOrder(const std::vector<CReceived>& all, const std::string& topic) {
    // Starting from 0 makes 1 the only seq accepted first. The seqs 1, 2, 2, 1, 3 pass, since the
    // second 2 and the late 1 are not above the highest; 1, 3 fails, since 3 is not 1 + 1.
    std::uint64_t highest = 0;
    std::string seen;
    for (const CReceived& r : all) {
        if (r.topic != topic)
            continue;
        seen += r.payload + "\n";
        const std::uint64_t seq = r.Json()["seq"];
        if (seq <= highest)
            continue;  // a duplicate after a reconnect, or the retained copy
        EXPECT_EQ(seq, highest + 1) << topic << ": gap after seq " << highest << " in\n" << seen;
        // Moved on even after a failed expectation, so that one gap is reported once and not again
        // for each later message.
        highest = seq;
    }
    // Without this, a topic with no message at all, or with only its first one, would pass the
    // loop unchecked.
    EXPECT_GT(highest, 1u) << topic;
}

// Once the LED value "Last" arrived, every seq before it had to.
void ExpectEverySeqUpToLast(CSubscriber& sub, const CChildProcess& gw) {
    // A failed ASSERT leaves only this helper and not the test that called it, so it belongs at
    // the end of a test.
    ASSERT_TRUE(sub.WaitFor([](const CReceived& r) {
        return r.topic == kLed && RunOf(r) == "Last";
    })) << gw.Log();
    ExpectEverySeqInOrder(sub.All(), kLed);
}

// One long run whose steps build on each other: the seqs expected of LED count the messages of the
// steps before, and the counters at the end sum up the writes made on the way. A step added in
// between can shift those numbers.
TEST_F(GatewayProgram, ValuesStatusesAndWritesEndToEnd) {
    StartBroker();
    const uint16_t metricsPort = FreePort();
    // LED and KeySwitch are watched while Timing is only polled, so one gateway shows the three
    // sources a value can name: initial, change and poll.
    CChildProcess gw = StartGateway(
        WriteConfig({}, "metrics_port = " + std::to_string(metricsPort) + "\nmetrics_every = 1\n",
                    R"([[controller]]
name = "press"
host = "127.0.0.1"
controller = "PLC_1"
watch = ["LED", "KeySwitch"]
poll = { Timing = 1 }
)"));
    ASSERT_TRUE(m_sub->WaitFor([](const CReceived& r) {
        return r.topic == "sorvik/gw/status" && r.payload == "online";
    })) << gw.Log();
    ASSERT_TRUE(m_sub->WaitForField(std::string(kBase) + "/status", "state", "connected"))
        << gw.Log();
    const std::optional<CReceived> initial = m_sub->WaitForField(kLed, "source", "initial");
    ASSERT_TRUE(initial) << gw.Log();
    EXPECT_EQ(initial->Json()["seq"], 1);
    EXPECT_EQ(RunOf(*initial), "On");
    EXPECT_EQ(initial->Json()["ts"].get<std::string>().size(), 24u) << initial->payload;

    // A change while KeySwitch is still being registered rides on a poll answer the component
    // drops, so LED changes only once every watch has its first value.
    ASSERT_TRUE(m_sub->WaitForField(std::string(kBase) + "/KeySwitch", "source", "initial"))
        << gw.Log();
    m_sim->Set("LED", "Run", "Blink");
    const std::optional<CReceived> change = m_sub->WaitForField(kLed, "source", "change");
    ASSERT_TRUE(change) << gw.Log();
    EXPECT_EQ(change->Json()["seq"], 2);
    EXPECT_EQ(RunOf(*change), "Blink");
    ASSERT_TRUE(m_sub->WaitForField(std::string(kBase) + "/Timing", "source", "poll"));

    // A write, a refusal of the catalogue and a body that is no request: each one a result.
    const struct {
        const char* id;
        std::string body;
        bool ok;
        const char* name;
        const char* hint;  // what the feature asks for; none: ""
    } writes[] = {
        {"w1", R"({"id": "w1", "attributes": [{"name": "Value", "value": "STOP"}]})", true,
         "EFP_SUCCESS", ""},
        {"w2", R"({"id": "w2", "attributes": [{"name": "Value", "value": "FLY"}]})", false,
         "EFP_PARAM_INVALID", "KeySwitch takes Value=MRES|STOP|RUN|RUNP"},
        {"", "not json", false, "EFP_PARAM_INVALID", ""},
    };
    const std::string result = std::string(kBase) + "/KeySwitch/set/result";
    for (const auto& w : writes) {
        // Counted before the publish. The answer may arrive at once, and a count taken afterwards
        // could already include it, so that a wait starting there would pass it by.
        const size_t before = m_sub->All().size();
        m_sub->Publish(std::string(kBase) + "/KeySwitch/set", w.body);
        // The topic is compared before Json() is called, because the subscriber also receives
        // payloads that are not JSON, such as "online".
        const std::optional<CReceived> r = m_sub->WaitFor(
            [&](const CReceived& m) { return m.topic == result && m.Json()["id"] == w.id; }, 20s,
            before);
        ASSERT_TRUE(r) << w.body << "\n" << gw.Log();
        EXPECT_EQ(r->Json()["ok"], w.ok) << w.body;
        EXPECT_EQ(r->Json()["name"], w.name) << w.body;
        // value() falls back to its default when the key is absent, so the rows that expect no
        // hint also accept an answer without that field.
        EXPECT_EQ(r->Json().value("hint", ""), w.hint) << w.body;
    }
    // The refused value must not have reached the controller either. The quotes are part of the
    // search, so only a whole JSON string FLY would match.
    EXPECT_EQ(m_sim->Control({{"command", "model"}})["controllers"][0].dump().find("\"FLY\""),
              std::string::npos);
    // The result topic speaks only for the request. That the write took effect shows when
    // KeySwitch's own topic carries the new value.
    ASSERT_TRUE(m_sub->WaitFor([](const CReceived& m) {
        return m.topic == std::string(kBase) + "/KeySwitch" &&
               m.payload.find("STOP") != std::string::npos;
    })) << "the write's change";

    // MQTT 5 request/response: the answer goes to the requester's topic with its correlation.
    m_sub->Publish(std::string(kBase) + "/KeySwitch/set",
                   R"({"id": "w3", "attributes": [{"name": "Value", "value": "RUN"}]})",
                   {{mqtt::property::RESPONSE_TOPIC, "sorvik/replies/me"},
                    {mqtt::property::CORRELATION_DATA, "corr-7"}});
    const std::optional<CReceived> reply =
        m_sub->WaitFor([](const CReceived& m) { return m.topic == "sorvik/replies/me"; });
    ASSERT_TRUE(reply) << gw.Log();
    EXPECT_EQ(reply->correlation, "corr-7");
    EXPECT_EQ(reply->Json()["ok"], true);

    // A read on request.
    const size_t before = m_sub->All().size();
    m_sub->Publish(std::string(kBase) + "/LED/get", "");
    const std::optional<CReceived> polled = m_sub->WaitFor(
        [](const CReceived& m) { return m.topic == kLed && m.Json()["source"] == "poll"; }, 20s,
        before);
    ASSERT_TRUE(polled) << gw.Log();
    // One count runs through all messages of a topic, whatever their source: the initial value was
    // 1, the change to Blink 2, and this read is 3.
    EXPECT_EQ(polled->Json()["seq"], 3);

    // The counters, after everything above.
    const std::optional<CReceived> metrics = m_sub->WaitFor(
        [](const CReceived& m) { return m.topic == "sorvik/gw/metrics"; }, 5s, before);
    ASSERT_TRUE(metrics) << gw.Log();
    const nlohmann::json counters = metrics->Json();
    EXPECT_EQ(counters["controllers"], 1) << metrics->payload;
    EXPECT_EQ(counters["connected"], 1) << metrics->payload;
    // Lower bounds and not exact numbers: w1 and w3 were both accepted, and Timing's polls go on
    // adding published messages for as long as the gateway runs.
    EXPECT_GE(counters["writes"].get<int>(), 2) << metrics->payload;
    EXPECT_GE(counters["published"].get<int>(), 8) << metrics->payload;
    EXPECT_EQ(counters["dropped"], 0) << metrics->payload;

    EXPECT_EQ(gw.Stop(), 0) << gw.Log();
    // An orderly stop has to be told on the status topic as well, not only the loss of a killed
    // gateway.
    EXPECT_TRUE(m_sub->WaitFor([](const CReceived& r) {
        return r.topic == "sorvik/gw/status" && r.payload == "offline";
    }));
}

// With nothing watched the link waits for its first poll as soon as the session exists, most
// often before the session has said it is connected: that news must wake it.
TEST_F(GatewayProgram, PolledOnlyFeatureIsReadOnItsPeriod) {
    StartBroker();
    CChildProcess gw = StartGateway(WriteConfig({}, {}, R"([[controller]]
name = "press"
host = "127.0.0.1"
controller = "PLC_1"
poll = { Timing = 1 }
)"));
    const std::string timing = std::string(kBase) + "/Timing";
    // The first seq shows that the poll starts at all, the second that it repeats.
    for (int seq = 1; seq <= 2; ++seq) {
        ASSERT_TRUE(m_sub->WaitFor([&](const CReceived& r) {
            return r.topic == timing && r.Json()["source"] == "poll" && r.Json()["seq"] == seq;
        })) << "seq "
            << seq << "\n"
            << gw.Log();
    }
}

// Each row gets a fresh broker, subscriber and gateway, and differs in how the password reaches
// the gateway and whether the connection is encrypted. Whichever way it came, the password must
// not appear in the gateway's log.
TEST_F(GatewayProgram, PasswordAndTlsBrokers) {
    const std::string passwordFile = m_dir + "/password";
    // The file ends in a line break, as one written by an editor would. The login succeeds only if
    // that line break is not taken as part of the password.
    std::ofstream(passwordFile) << kBrokerPassword << "\n";
    ::setenv("SORVIK_TEST_BROKER_PASSWORD", kBrokerPassword, 1);
    const struct {
        const char* row;
        EBrokerMode mode;
        std::string lines;
    } rows[] = {
        {"password file", EBrokerMode::kPassword,
         "username = \"gateway\"\npassword_file = \"" + passwordFile + "\"\n"},
        {"TLS, password from the environment", EBrokerMode::kTls,
         "username = \"gateway\"\npassword_env = \"SORVIK_TEST_BROKER_PASSWORD\"\n"
         "[broker.tls]\nca_file = \"CA\"\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        StartBroker(row.mode);
        std::string lines = row.lines;
        // The certificate's path is known only once the broker exists, so the table holds a
        // placeholder. The 4 characters replaced are CA with both its quotes; the password file
        // row has no such text and stays as it is.
        if (const size_t at = lines.find("\"CA\""); at != std::string::npos)
            lines.replace(at, 4, "\"" + m_broker->CaFile() + "\"");
        CChildProcess gw = StartGateway(WriteConfig(lines), row.row);
        EXPECT_TRUE(m_sub->WaitForField(kLed, "source", "initial")) << gw.Log() << m_broker->Log();
        EXPECT_EQ(gw.Log().find(kBrokerPassword), std::string::npos);
        EXPECT_EQ(gw.Stop(), 0);
        m_sub.reset();
        m_broker.reset();
        // The next row's broker must not bring back this row's retained values, or its wait
        // for "initial" passes before its gateway has started.
        std::filesystem::remove_all(m_dir + "/broker");
        // This folder holds the gateway's queue.db, so the next row's gateway starts without
        // anything this one had queued.
        std::filesystem::remove_all(m_dir + "/state");
    }
    ::unsetenv("SORVIK_TEST_BROKER_PASSWORD");
}

// A refused login is named as such, not by its bare CONNACK code, in either MQTT version.
TEST_F(GatewayProgram, AWrongBrokerPasswordIsSaidPlainly) {
    StartBroker(EBrokerMode::kPassword);
    for (const char* version : {"5", "3.1.1"}) {
        SCOPED_TRACE(version);
        const std::string lines = "username = \"gateway\"\npassword = \"wrong-pw\"\nmqtt = \"" +
                                  std::string(version) + "\"\n";
        CChildProcess gw = StartGateway(WriteConfig(lines), std::string("gw-") + version);
        EXPECT_TRUE(WaitUntil([&] {
            return gw.Log().find("not authorised: check username and password") !=
                   std::string::npos;
        })) << gw.Log();
        // A refused login must not end the gateway with an error: when asked to stop, it still
        // exits with 0.
        EXPECT_EQ(gw.Stop(), 0) << gw.Log();
    }
}

// The configuration is written as usual with one broker address and then edited as text, so that
// uri becomes a list with an unserved address ahead of the real one. The initial value can arrive
// only if the gateway moves on to the second entry.
TEST_F(GatewayProgram, SecondBrokerUriServesWhenTheFirstIsClosed) {
    StartBroker();
    const std::string path = WriteConfig();
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    std::string config = text.str();
    const std::string uri = "\"" + m_broker->Uri() + "\"";
    const std::string closed = "\"tcp://127.0.0.1:" + std::to_string(FreePort()) + "\"";
    // If the address were not found, find() would give npos and replace() would throw
    // std::out_of_range, so the test cannot pass on an unchanged file.
    config.replace(config.find(uri), uri.size(), "[" + closed + ", " + uri + "]");
    std::ofstream(path) << config;
    CChildProcess gw = StartGateway(path);
    EXPECT_TRUE(m_sub->WaitForField(kLed, "source", "initial", std::chrono::seconds(10)))
        << gw.Log();
}

// Thirty changes in three parts: 0 to 9 with the broker up, 10 to 19 while it is down, 20 to 29
// after it is back. What was read during the outage has to wait in the gateway and follow in
// order.
TEST_F(GatewayProgram, BrokerRestartDuringBurstLosesNoSeq) {
    StartBroker();
    CChildProcess gw = StartGateway(WriteConfig());
    ASSERT_TRUE(m_sub->WaitForField(kLed, "source", "initial")) << gw.Log();
    // The cycle begins with Blink because LED starts as On, and no value follows itself, so each
    // Set is a real change, including the step from On back to Blink.
    const char* values[] = {"Blink", "Off", "On"};
    for (int i = 0; i < 30; ++i) {
        if (i == 10)
            m_broker->Stop();
        if (i == 20) {
            ASSERT_TRUE(m_broker->Start()) << m_broker->Error();
        }
        m_sim->Set("LED", "Run", values[i % 3]);
        std::this_thread::sleep_for(20ms);  // a change at a time, so that polls see most of them
    }
    // A value outside the cycle marks the end: once it has arrived, every earlier seq must have
    // come too.
    m_sim->Set("LED", "Run", "Last");
    ExpectEverySeqUpToLast(*m_sub, gw);
}

TEST_F(GatewayProgram, QueueOutlivesAGatewayKill) {
    StartBroker();
    const std::string config = WriteConfig();
    CChildProcess gw = StartGateway(config);
    ASSERT_TRUE(m_sub->WaitForField(kLed, "source", "initial")) << gw.Log();
    m_broker->Stop();
    for (const char* value : {"Blink", "Off", "Last"}) {
        // The queue's size is read before the change and must grow before the next one. Otherwise
        // the kill could hit a gateway that had not yet stored a value, and the loss would say
        // nothing about the queue.
        const std::uint64_t queued = Queued();
        m_sim->Set("LED", "Run", value);
        ASSERT_TRUE(WaitUntil([&] { return Queued() > queued; }, 10s)) << value << gw.Log();
    }
    // Killed while the broker is still down, so the queued values cannot have been delivered and
    // have to survive in the state folder.
    gw.Kill();
    ASSERT_TRUE(m_broker->Start()) << m_broker->Error();
    // The same configuration leads the second gateway to the first one's queue; only the name
    // given for this run differs.
    CChildProcess again = StartGateway(config, "gw-again");
    ExpectEverySeqUpToLast(*m_sub, again);
}

TEST_F(GatewayProgram, ControllerRestartIsToldAndValuesFollow) {
    StartBroker();
    CChildProcess gw = StartGatewayWithShortPauses(WriteConfig());
    const std::string status = std::string(kBase) + "/status";
    ASSERT_TRUE(m_sub->WaitForField(status, "state", "connected")) << gw.Log();
    // Kept before the process goes away: the replacement must listen on the same port, as the
    // running gateway is never told of another.
    const uint16_t port = m_sim->Port();
    m_sim->Stop();
    ASSERT_TRUE(m_sub->WaitForField(status, "state", "lost")) << gw.Log();
    ASSERT_TRUE(m_sub->WaitForField(status, "state", "reconnecting")) << gw.Log();
    m_sim = std::make_unique<CControllerProcess>(
        std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(m_sim->Running()) << m_sim->Error();
    // Blink was not set before the restart in this test, so a message that carries it can only
    // come from the new controller process.
    m_sim->Set("LED", "Run", "Blink");
    const size_t from = m_sub->All().size();
    ASSERT_TRUE(m_sub->WaitFor(
        [&](const CReceived& r) { return r.topic == status && r.Json()["state"] == "connected"; },
        40s, 0))
        << gw.Log();
    EXPECT_TRUE(m_sub->WaitFor(
        [](const CReceived& r) { return r.topic == kLed && RunOf(r) == "Blink"; }, 40s, from))
        << gw.Log();
}

// No broker is started here, so --check has to judge a file without connecting. A usable file
// gives 0 and the plan, an unusable one 2 and a message that names the file.
TEST_F(GatewayProgram, CheckPrintsThePlanAndBadFilesFailWithTheirLine) {
    const std::string good = m_dir + "/good.toml";
    std::ofstream(good) << "gateway = \"gw\"\n[broker]\nuri = \"tcp://127.0.0.1:1\"\n"
                           "username = \"u\"\npassword = \"hidden-pw\"\n"
                           "[[controller]]\nname = \"press\"\npath = \"p\"\nwatch = [\"LED\"]\n";
    const std::string bad = m_dir + "/bad.toml";
    // The mqtt entry stands on the fourth line, after gateway, [broker] and uri, which is why the
    // message has to begin with the path and ":4:".
    std::ofstream(bad) << "gateway = \"gw\"\n[broker]\nuri = \"tcp://h:1\"\nmqtt = \"4\"\n";
    const struct {
        std::string file;
        int status;
        std::string says;
    } rows[] = {
        {good, 0, "1 of 1 controllers"},
        {bad, 2, bad + ":4: 'mqtt' must be"},
        {m_dir + "/none.toml", 2,
         "sorvik-gateway: cannot read " + m_dir + "/none.toml: No such file or directory\n"},
        {m_dir, 2, "sorvik-gateway: cannot read " + m_dir + ": Is a directory\n"},
    };
    for (const auto& row : rows) {
        const std::string log = m_dir + "/check.log";
        // Removed before each run, so that one row's output cannot satisfy the next row's search.
        std::filesystem::remove(log);
        EXPECT_EQ(RunToEnd({SORVIK_GATEWAY_PATH, "--config", row.file, "--check"}, log), row.status)
            << row.file;
        std::ifstream in(log);
        const std::string out((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(out.find(row.says), std::string::npos) << out;
        EXPECT_EQ(out.find(":0:"), std::string::npos) << out;
        EXPECT_EQ(out.find("hidden-pw"), std::string::npos) << out;
    }
}

// A secret given on the command line is refused without being repeated in the log.
TEST_F(GatewayProgram, ArgumentsItDoesNotTakeAreRefusedUnshown) {
    // The file itself is valid, so a non-zero status can only come from the extra arguments. The
    // rows give the secret as a separate word after an option, joined to it by an equals sign, and
    // on its own.
    const std::string config = m_dir + "/good.toml";
    std::ofstream(config) << "gateway = \"gw\"\n[broker]\nuri = \"tcp://127.0.0.1:1\"\n"
                             "[[controller]]\nname = \"press\"\npath = \"p\"\nwatch = [\"LED\"]\n";
    const std::vector<std::string> rows[] = {
        {"--password", "hidden-pw"}, {"--password=hidden-pw"}, {"hidden-pw"}};
    for (const std::vector<std::string>& extra : rows) {
        std::vector<std::string> argv{SORVIK_GATEWAY_PATH, "--config", config, "--check"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const std::string log = m_dir + "/args.log";
        std::filesystem::remove(log);
        EXPECT_NE(RunToEnd(argv, log), 0) << extra.front();
        std::ifstream in(log);
        const std::string out((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(out.find("unexpected arguments (not shown)"), std::string::npos) << out;
        EXPECT_EQ(out.find("hidden-pw"), std::string::npos) << out;
    }
}

// A get reads the value whatever its body: a filter is used, anything else is ignored without
// being parsed beyond its bounds. A deeply nested body once took the link thread's stack.
TEST_F(GatewayProgram, GetWithAnyBodyIsAnswered) {
    StartBroker();
    CChildProcess gw = StartGateway(WriteConfig());
    ASSERT_TRUE(m_sub->WaitForField(kLed, "source", "initial")) << gw.Log();
    // Repeats the opening text depth times and then the closing text as often: "[" and "]" with
    // depth 3 give [[[]]].
    const auto nested = [](const std::string& open, const std::string& close, size_t depth) {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += open;
        for (size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    const struct {
        const char* row;
        std::string body;
        bool whole;  // the whole value, not only Run
    } rows[] = {
        {"filter", R"({"attributes": [{"name": "Run", "value": ""}]})", false},
        {"nested arrays", "{\"attributes\": " + nested("[", "]", 30000) + "}", true},
        {"nested objects", nested("{\"a\":", "}", 12000), true},
        {"larger than a request", std::string(100000, ' ') + "{}", true},
        {"not JSON", "\x1b[2J\xff\xfe", true},
        {"no filter", R"({"attributes": "Run"})", true},
    };
    for (const auto& row : rows) {
        // Taken anew for each row, because all rows wait for the same topic and source, and the
        // previous row's answer would otherwise satisfy this one.
        const size_t before = m_sub->All().size();
        m_sub->Publish(kLed + "/get", row.body);
        const std::optional<CReceived> polled = m_sub->WaitFor(
            [](const CReceived& m) { return m.topic == kLed && m.Json()["source"] == "poll"; }, 20s,
            before);
        ASSERT_TRUE(polled) << row.row << "\n" << gw.Log();
        // LED has more than one attribute, so a longer list shows that the body was ignored, while
        // the filter on Run must leave no more than one.
        EXPECT_EQ(polled->Json()["attributes"].size() > 1, row.whole)
            << row.row << ": " << polled->payload;
    }
    EXPECT_EQ(gw.Stop(), 0) << gw.Log();
}

// A flood of bad writes on one topic: each is answered, the log says so now and then with how
// many it held back, and what came from outside is escaped and cut short there.
TEST_F(GatewayProgram, FloodOfBadWritesIsLoggedNowAndThenEscaped) {
    StartBroker();
    CChildProcess gw = StartGateway(WriteConfig());
    ASSERT_TRUE(m_sub->WaitForField(kLed, "source", "initial")) << gw.Log();
    // At 3000 bytes the feature's name alone exceeds the 1200 allowed to a log line below, so that
    // check holds only if the name is cut.
    const std::string longFeature(3000, 'F');
    // The first flood carries its trouble in the body: a terminal escape, a line break and bytes
    // that are not UTF-8. The second carries it in the length of the topic.
    const struct {
        std::string topic;
        std::string body;
    } floods[] = {
        {std::string(kBase) + "/KeySwitch/set", "\x1b[31mred\ninjected\xff\xfe\xc0\xaf"},
        {std::string(kBase) + "/" + longFeature + "/set", "not json"},
    };
    constexpr int kEach = 30;
    for (const auto& flood : floods) {
        for (int i = 0; i < kEach; ++i)
            m_sub->Publish(flood.topic, flood.body);
        ASSERT_TRUE(WaitUntil(
            [&] {
                // Recounted from all messages at every try. Exactly 30 must come for each topic:
                // holding back log lines must not hold back answers.
                int results = 0;
                for (const CReceived& r : m_sub->All())
                    results += r.topic == flood.topic + "/result" ? 1 : 0;
                return results == kEach;
            },
            20s))
            << gw.Log();
    }
    const std::string log = gw.Log();
    std::istringstream lines(log);
    int refusals = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" warn press set ") == std::string::npos)
            continue;
        ++refusals;
        EXPECT_LT(line.size(), 1200u) << line.substr(0, 200);
        // The cast matters because char may be signed: the byte 0xff would then be -1 and be
        // reported under a wrong number.
        for (const char c : line)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 ||
                         static_cast<unsigned char>(c) >= 0x80)
                << "raw byte " << int(static_cast<unsigned char>(c)) << " in " << line;
    }
    // Sixty bad writes on two topics: each topic has to be mentioned at least once, hence 2, while
    // 6 leaves room for a few repeats on a slow run.
    EXPECT_GE(refusals, 2) << log;
    EXPECT_LE(refusals, 6) << "a line per topic now and then, not per message\n" << log;
    // Searched in the whole log, since the loop above skips lines without the warning text, and a
    // forged line beginning with "injected" would be just such a line.
    EXPECT_EQ(log.find("\ninjected"), std::string::npos) << log;
}

// A queue that cannot be read (its table dropped by hand) fails the sends and the counters,
// which are logged and answered as an error: the gateway stays up and stops cleanly.
TEST_F(GatewayProgram, QueueThatCannotBeReadIsReportedNotFatal) {
    StartBroker();
    const uint16_t metricsPort = FreePort();
    CChildProcess gw = StartGateway(
        WriteConfig({}, "metrics_port = " + std::to_string(metricsPort) + "\nmetrics_every = 1\n"));
    ASSERT_TRUE(m_sub->WaitForField(kLed, "source", "initial")) << gw.Log();
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    // Shows that the counters are served while the table exists, so that the 500 later on can be
    // put down to its loss.
    EXPECT_EQ(SendRaw(metricsPort, get).status, 200);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((m_dir + "/state/queue.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);  // the gateway may be writing just then
        EXPECT_EQ(sqlite3_exec(db, "DROP TABLE messages", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // Gives the gateway a new value to queue after the table has gone, so that storing and sending
    // are put to the test as well as the counters.
    m_sim->Set("LED", "Run", "Blink");
    // No wait is needed first: outside a transaction SQLite commits the DROP before sqlite3_exec
    // returns, so the next read already lacks the table.
    const CHttpReply reply = SendRaw(metricsPort, get);
    EXPECT_EQ(reply.status, 500) << reply.headers << gw.Log();
    // The words are SQLite's own, so the log must pass on the cause and not just say that
    // something failed.
    EXPECT_TRUE(WaitUntil([&] { return gw.Log().find("no such table") != std::string::npos; }, 10s))
        << gw.Log();
    EXPECT_EQ(gw.Stop(), 0) << gw.Log();
}

// The controllers a gateway's log says it watches.
std::set<std::string> Watched(const std::string& log) {
    std::set<std::string> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" watching ");
        // Takes the word before " watching ". In "x c1 watching LED" at is 4 and the space before
        // the name is at 1, so 2 characters from position 2 give c1. With no space before the
        // name, rfind gives npos, the unsigned sums wrap to start 0 and length at, and the name is
        // still whole.
        if (at != std::string::npos)
            out.insert(line.substr(line.rfind(' ', at - 1) + 1, at - line.rfind(' ', at - 1) - 1));
    }
    return out;
}

TEST_F(GatewayProgram, TwoShardsOfOneFileSplitTheControllers) {
    StartBroker();
    const std::set<std::string> names = {"c1", "c2", "c3", "c4"};
    std::string controllers;
    for (const std::string& name : names) {
        controllers += "[[controller]]\nname = \"" + name +
                       "\"\nhost = \"127.0.0.1\"\ncontroller = \"PLC_1\"\nwatch = [\"LED\"]\n";
    }
    const std::string config = WriteConfig({}, {}, controllers);
    // Both processes read the same file and differ only in --shard. Which controller falls to
    // which shard is left open; the test asks only that the split is complete and without overlap.
    CChildProcess first({SORVIK_GATEWAY_PATH, "--config", config, "--shard", "0/2"},
                        m_dir + "/0.log");
    CChildProcess second({SORVIK_GATEWAY_PATH, "--config", config, "--shard", "1/2"},
                         m_dir + "/1.log");
    for (const std::string& name : names) {
        EXPECT_TRUE(m_sub->WaitForField("sorvik/gw/" + name + "/LED", "source", "initial"))
            << name << first.Log() << second.Log();
    }
    for (const char* status : {"sorvik/gw/status/0", "sorvik/gw/status/1"}) {
        EXPECT_TRUE(m_sub->WaitFor([&](const CReceived& r) {
            return r.topic == status && r.payload == "online";
        })) << status;
    }
    const std::set<std::string> a = Watched(first.Log());
    const std::set<std::string> b = Watched(second.Log());
    std::set<std::string> both = a;
    both.insert(b.begin(), b.end());
    EXPECT_EQ(both, names);
    // The union alone would hide an overlap: c1, c2, c3 and c3, c4 together still make four names,
    // but their sizes add up to 5.
    EXPECT_EQ(a.size() + b.size(), names.size()) << "a controller in both shards";
    // A gateway that vanishes is said offline by its will, and only its own status.
    first.Kill();
    EXPECT_TRUE(m_sub->WaitFor([](const CReceived& r) {
        return r.topic == "sorvik/gw/status/0" && r.payload == "offline";
    }));
    // Checked before the second gateway is stopped, since its own stop may rightly report it
    // offline.
    for (const CReceived& r : m_sub->All())
        EXPECT_FALSE(r.topic == "sorvik/gw/status/1" && r.payload == "offline");
    EXPECT_EQ(second.Stop(), 0) << second.Log();
}

}  // namespace
}  // namespace sorvik::test
