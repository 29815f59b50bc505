// sorvik-gateway as a Sparkplug B edge node, end to end: the real program between
// sorvik-controller and mosquitto, read by a host of the tests' own that decodes with Python.
// Births before data, seq without a gap, the will's bdSeq that of the births, writes and their
// refusals, rebirths, and the node's life through broker, controller and primary host outages.
#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "node.h"
#include "payload.h"
#include "sparkplug_host.h"
#include "support/wait.h"

namespace sorvik::test {
namespace {

using namespace std::chrono_literals;
namespace sp = gateway::sparkplug;

constexpr const char* kSparkplug = "format = \"sparkplug\"\ngroup = \"plant\"\nnode = \"edge\"\n";
constexpr const char* kPress = R"([[controller]]
name = "press"
host = "127.0.0.1"
controller = "PLC_1"
watch = ["LED", "KeySwitch"]
)";
constexpr const char* kDcmd = "spBv1.0/plant/DCMD/edge/press";

std::string Command(const std::string& name, const std::string& value) {
    sp::Payload payload;
    payload.set_timestamp(sp::NowMs());
    sp::AddText(payload, name, 0, value, payload.timestamp());
    payload.mutable_metrics(0)->clear_alias();
    return payload.SerializeAsString();
}

std::string Rebirth() {
    sp::Payload payload;
    payload.set_timestamp(sp::NowMs());
    sp::AddBoolean(payload, sp::kRebirth, true);
    return payload.SerializeAsString();
}

std::uint64_t BdSeq(const CSparkplugMessage& m) {
    const std::optional<nlohmann::json> bdSeq = m.Metric(sp::kBdSeq);
    EXPECT_TRUE(bdSeq) << m.topic << " " << m.payload.dump();
    return bdSeq ? (*bdSeq)["value"].get<std::uint64_t>() : 999;
}

class SparkplugGateway : public GatewayProgram {
  protected:
    // The host is the test's only MQTT client: another one in the process waits on the first
    // one's rounds of Paho's receive thread for its connect, seconds in all.
    void SetUp() override {
        m_broker = std::make_unique<CMosquittoProcess>(m_dir + "/broker");
        ASSERT_TRUE(m_broker->Start()) << m_broker->Error();
        m_host = std::make_unique<CSparkplugHost>(*m_broker);
        ASSERT_TRUE(m_host->Connected());
    }
    // The device's birth from index from on, with its aliases by name.
    std::optional<CSparkplugMessage> Birth(size_t from = 0) {
        std::optional<CSparkplugMessage> birth = m_host->WaitForKind("DBIRTH", from);
        if (birth) {
            for (const nlohmann::json& m : birth->payload["metrics"])
                m_aliases[m["name"]] = m["alias"];
        }
        return birth;
    }
    // The first DDATA from index from on whose metric name has value.
    std::optional<CSparkplugMessage> Data(const std::string& name, const std::string& value,
                                          size_t from = 0) {
        const std::uint64_t alias = m_aliases.at(name);
        return m_host->WaitFor(
            [&](const CSparkplugMessage& m) {
                const std::optional<nlohmann::json> metric = m.Alias(alias);
                return m.kind == "DDATA" && metric &&
                       (*metric)["value"].get<std::string>().find(value) != std::string::npos;
            },
            20s, from);
    }
    void ExpectNoSeqFault() {
        const std::string fault = SeqFault(m_host->All());
        EXPECT_TRUE(fault.empty()) << fault;
    }

    std::unique_ptr<CSparkplugHost> m_host;
    std::map<std::string, std::uint64_t> m_aliases;
};

TEST_F(SparkplugGateway, BirthsDataWritesAndRebirth) {
    CChildProcess gw = StartGateway(WriteConfig({}, kSparkplug, kPress));
    const std::optional<CSparkplugMessage> node = m_host->WaitForKind("NBIRTH");
    ASSERT_TRUE(node) << gw.Log();
    EXPECT_EQ(node->topic, "spBv1.0/plant/NBIRTH/edge");
    ASSERT_TRUE(node->Metric(sp::kRebirth));
    EXPECT_EQ((*node->Metric(sp::kRebirth))["value"], false);
    const std::optional<CSparkplugMessage> birth = Birth();
    ASSERT_TRUE(birth) << gw.Log();
    EXPECT_EQ(birth->topic, "spBv1.0/plant/DBIRTH/edge/press");
    std::set<std::uint64_t> aliases;
    for (const nlohmann::json& m : birth->payload["metrics"]) {
        EXPECT_EQ(m["datatype"], 12) << m.dump() << ": every metric is a String";
        EXPECT_TRUE(aliases.insert(m["alias"].get<std::uint64_t>()).second) << m.dump();
    }
    ASSERT_TRUE(birth->Metric("LED/Run")) << birth->payload.dump();
    EXPECT_EQ((*birth->Metric("LED/Run"))["value"], "On");
    ASSERT_TRUE(birth->Metric("KeySwitch/Value")) << birth->payload.dump();
    ASSERT_TRUE(birth->Metric(sp::kRefusedWrite)) << birth->payload.dump();

    m_sim->Set("LED", "Run", "Blink");
    const std::optional<CSparkplugMessage> change = Data("LED/Run", "Blink", birth->index);
    ASSERT_TRUE(change) << gw.Log();
    for (const nlohmann::json& m : change->payload["metrics"])
        EXPECT_TRUE(m["name"].is_null()) << m.dump() << ": data names metrics by alias alone";

    // A write reaches the controller and comes back as data; a refusal comes as the refusal.
    const struct {
        const char* value;
        const char* metric;
        const char* shows;
    } writes[] = {
        {"STOP", "KeySwitch/Value", "STOP"},
        {"FLY", sp::kRefusedWrite, "KeySwitch: EFP_PARAM_INVALID"},
    };
    for (const auto& w : writes) {
        const size_t from = m_host->Count();
        m_host->Publish(kDcmd, Command("KeySwitch/Value", w.value));
        EXPECT_TRUE(Data(w.metric, w.shows, from)) << w.value << gw.Log();
    }
    const std::string model = m_sim->Control({{"command", "model"}})["controllers"][0].dump();
    EXPECT_NE(model.find("\"STOP\""), std::string::npos) << model;
    EXPECT_EQ(model.find("\"FLY\""), std::string::npos) << model;

    const size_t before = m_host->Count();
    m_host->Publish("spBv1.0/plant/NCMD/edge", Rebirth());
    const std::optional<CSparkplugMessage> again = m_host->WaitForKind("NBIRTH", before);
    ASSERT_TRUE(again) << gw.Log();
    EXPECT_EQ(BdSeq(*again), BdSeq(*node)) << "a rebirth keeps the connection and its will";
    const std::optional<CSparkplugMessage> reborn = Birth(again->index);
    ASSERT_TRUE(reborn) << gw.Log();
    EXPECT_EQ((*reborn->Metric("KeySwitch/Value"))["value"], "STOP");
    ExpectNoSeqFault();
}

// Anyone on the broker may send commands: a flood of bad ones is logged once, then now and then.
TEST_F(SparkplugGateway, AFloodOfBadCommandsIsLoggedNowAndThen) {
    CChildProcess gw = StartGateway(WriteConfig({}, kSparkplug, kPress));
    ASSERT_TRUE(Birth()) << gw.Log();
    for (int i = 0; i < 30; ++i) {
        m_host->Publish(kDcmd, "\xff\xff\xff");
        m_host->Publish(kDcmd, Command("LED/Nope", "1"));
    }
    const size_t from = m_host->Count();
    m_host->Publish(kDcmd, Command("KeySwitch/Value", "STOP"));
    ASSERT_TRUE(Data("KeySwitch/Value", "STOP", from)) << gw.Log();
    const std::string log = gw.Log();
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("no command of this node"), 1u) << log;
    EXPECT_EQ(count("LED/Nope: no such metric"), 0u) << log << ": held back behind the first";
}

// What was queued while the broker was away follows the new connection's births; the broker's
// NDEATH for a killed gateway carries the bdSeq of that connection's birth.
TEST_F(SparkplugGateway, BrokerRestartRebirthsAndTheWillMatchesTheBirth) {
    CChildProcess gw = StartGateway(WriteConfig({}, kSparkplug, kPress));
    const std::optional<CSparkplugMessage> first = m_host->WaitForKind("NBIRTH");
    ASSERT_TRUE(first) << gw.Log();
    ASSERT_TRUE(Birth()) << gw.Log();
    m_broker->Stop();
    for (const char* value : {"Blink", "Off"}) {
        const std::uint64_t queued = Queued();
        m_sim->Set("LED", "Run", value);
        ASSERT_TRUE(WaitUntil([&] { return Queued() > queued; }, 10s)) << value << gw.Log();
    }
    const size_t before = m_host->Count();
    ASSERT_TRUE(m_broker->Start()) << m_broker->Error();
    const std::optional<CSparkplugMessage> second = m_host->WaitForKind("NBIRTH", before);
    ASSERT_TRUE(second) << gw.Log();
    EXPECT_EQ(BdSeq(*second), (BdSeq(*first) + 1) % 256);
    const std::optional<CSparkplugMessage> birth = Birth(second->index);
    ASSERT_TRUE(birth) << gw.Log();
    const std::optional<CSparkplugMessage> blink = Data("LED/Run", "Blink", birth->index);
    ASSERT_TRUE(blink) << gw.Log();
    const std::optional<CSparkplugMessage> off = Data("LED/Run", "Off", blink->index);
    ASSERT_TRUE(off) << gw.Log();
    for (const CSparkplugMessage* queued : {&*blink, &*off}) {
        EXPECT_EQ((*queued->Alias(m_aliases.at("LED/Run")))["is_historical"], true)
            << queued->payload.dump() << ": made while the broker was away";
    }
    m_sim->Set("LED", "Run", "Now");
    const std::optional<CSparkplugMessage> now = Data("LED/Run", "Now", off->index);
    ASSERT_TRUE(now) << gw.Log();
    EXPECT_EQ((*now->Alias(m_aliases.at("LED/Run")))["is_historical"], false);

    gw.Kill();
    const std::optional<CSparkplugMessage> death = m_host->WaitForKind("NDEATH", birth->index);
    ASSERT_TRUE(death) << gw.Log();
    EXPECT_EQ(BdSeq(*death), BdSeq(*second));
    ExpectNoSeqFault();
}

TEST_F(SparkplugGateway, ControllerRestartIsADeathThenABirth) {
    CChildProcess gw = StartGatewayWithShortPauses(WriteConfig({}, kSparkplug, kPress));
    ASSERT_TRUE(Birth()) << gw.Log();
    const uint16_t port = m_sim->Port();
    m_sim->Stop();
    const std::optional<CSparkplugMessage> death = m_host->WaitForKind("DDEATH");
    ASSERT_TRUE(death) << gw.Log();
    EXPECT_EQ(death->topic, "spBv1.0/plant/DDEATH/edge/press");
    m_sim = std::make_unique<CControllerProcess>(
        std::vector<std::string>{"--port", std::to_string(port)});
    ASSERT_TRUE(m_sim->Running()) << m_sim->Error();
    ASSERT_TRUE(Birth(death->index)) << gw.Log();
    ExpectNoSeqFault();
}

// The node speaks only while its primary host says it is online: it dies when the host goes and
// is born again when it comes back.
TEST_F(SparkplugGateway, PrimaryHostStateGatesTheNode) {
    CChildProcess gw = StartGateway(
        WriteConfig({}, std::string(kSparkplug) + "primary_host = \"scada\"\n", kPress));
    ASSERT_TRUE(
        WaitUntil([&] { return gw.Log().find("broker connected") != std::string::npos; }, 20s))
        << gw.Log();
    // The index of the STATE message as the host saw it; the node's answer comes after it.
    const auto state = [&](bool online) -> std::optional<size_t> {
        const size_t from = m_host->Count();
        const std::string payload =
            nlohmann::json{{"online", online}, {"timestamp", sp::NowMs()}}.dump();
        EXPECT_EQ(RunToEnd({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                            std::to_string(m_broker->Port()), "-q", "1", "-r", "-t",
                            "spBv1.0/STATE/scada", "-m", payload},
                           m_dir + "/pub.log"),
                  0);
        const std::optional<CSparkplugMessage> said = m_host->WaitForKind("STATE", from);
        return said ? std::optional(said->index) : std::nullopt;
    };
    const struct {
        bool online;
        const char* then;
    } steps[] = {{true, "NBIRTH"}, {false, "NDEATH"}, {true, "NBIRTH"}};
    std::optional<std::uint64_t> bdSeq;
    size_t last = 0;
    for (const auto& step : steps) {
        const std::optional<size_t> said = state(step.online);
        ASSERT_TRUE(said) << gw.Log();
        if (&step == &steps[0]) {
            for (const CSparkplugMessage& m : m_host->All())
                EXPECT_TRUE(m.index > *said || m.kind == "STATE") << m.topic << " before the host";
        }
        const std::optional<CSparkplugMessage> m = m_host->WaitForKind(step.then, *said);
        ASSERT_TRUE(m) << step.then << gw.Log();
        EXPECT_EQ(BdSeq(*m), bdSeq.value_or(BdSeq(*m))) << "one connection, one bdSeq";
        bdSeq = BdSeq(*m);
        last = m->index;
    }
    EXPECT_TRUE(Birth(last)) << gw.Log();
    ExpectNoSeqFault();
}

}  // namespace
}  // namespace sorvik::test
