// The Sparkplug B edge node on its own: topics, births and deaths, seq and bdSeq, aliases, and
// the commands it reads. No broker: what it queues is captured in order.
#include <gtest/gtest.h>

#include "node.h"
#include "payload.h"
#include "topic.h"

namespace sorvik::gateway::sparkplug {
namespace {

// EXPECT rather than ASSERT, because ASSERT returns without a value and needs a void function.
// After a failure the caller goes on with whatever was parsed.
Payload Decoded(const std::string& bytes) {
    Payload payload;
    EXPECT_TRUE(payload.ParseFromString(bytes));
    return payload;
}

// The first metric with that name, or null. The pointer leads into payload, so on a temporary, as
// in Named(Decoded(x), kBdSeq)->long_value(), it holds only to the end of that expression.
const Payload::Metric* Named(const Payload& payload, const std::string& name) {
    for (const Payload::Metric& m : payload.metrics()) {
        if (m.name() == name)
            return &m;
    }
    return nullptr;
}

// Collects in m_queued, in order, what the node hands to its callback. What NextDeath, Births,
// Death and Sequenced produce comes back as their return value.
class SparkplugNode : public ::testing::Test {
  protected:
    SparkplugNode() : m_node("plant", "gw", [this](COutgoing m) { m_queued.push_back(m); }) {}

    // press online with LED and Mode, both reported: its DBIRTH is queued.
    void BringUp() {
        // The second of the two features completes the birth, so afterwards m_queued[0] is the
        // DBIRTH and the tests find what they caused at index 1.
        m_node.Online("press", {"LED", "Mode"});
        m_node.Value("press", "LED", {{"Value", "On"}, {"Colour", "red"}});
        m_node.Value("press", "Mode", {{"Value", "auto"}});
    }

    CNode m_node;
    std::vector<COutgoing> m_queued;
};

// A node's kinds take four levels and a device's kinds five; a level too few or too many, an empty
// level, a wildcard, an unknown kind or another namespace gives no topic. In those rows kind and
// device are fillers that are not compared.
TEST(SparkplugTopic, FormatsAndParsesTheEdgeNodeKinds) {
    struct CRow {
        const char* text;
        bool valid;
        EKind kind;
        const char* device;
    };
    const CRow rows[] = {
        {"spBv1.0/plant/NBIRTH/gw", true, EKind::kNBirth, ""},
        {"spBv1.0/plant/NDEATH/gw", true, EKind::kNDeath, ""},
        {"spBv1.0/plant/NCMD/gw", true, EKind::kNCmd, ""},
        {"spBv1.0/plant/DBIRTH/gw/press", true, EKind::kDBirth, "press"},
        {"spBv1.0/plant/DDATA/gw/press", true, EKind::kDData, "press"},
        {"spBv1.0/plant/DCMD/gw/press", true, EKind::kDCmd, "press"},
        {"spBv1.0/plant/DCMD/gw", false, EKind::kDCmd, ""},
        {"spBv1.0/plant/NCMD/gw/press", false, EKind::kNCmd, ""},
        {"spBv1.0/plant/XCMD/gw", false, EKind::kNCmd, ""},
        {"spAv1.0/plant/NCMD/gw", false, EKind::kNCmd, ""},
        {"spBv1.0/plant/DCMD/gw/+", false, EKind::kDCmd, ""},
        {"spBv1.0//NCMD/gw", false, EKind::kNCmd, ""},
        {"spBv1.0/plant/DCMD/gw/press/extra", false, EKind::kDCmd, ""},
    };
    for (const CRow& row : rows) {
        const std::optional<CTopic> topic = ParseTopic(row.text);
        ASSERT_EQ(topic.has_value(), row.valid) << row.text;
        if (!topic)
            continue;
        EXPECT_EQ(topic->kind, row.kind) << row.text;
        EXPECT_EQ(topic->device, row.device) << row.text;
        EXPECT_EQ(FormatTopic(*topic), row.text);
    }
    EXPECT_EQ(StateTopic("scada"), "spBv1.0/STATE/scada");
}

// One round is one connection: NextDeath makes the will, Births the NBIRTH that follows, Death a
// death for the same connection. The three carry one bdSeq, by which a host matches a death to its
// birth; it goes 0, 1, 2 over the rounds.
TEST_F(SparkplugNode, EachConnectionTakesTheNextBdSeqWhichItsBirthCarries) {
    for (std::uint64_t expected : {0u, 1u, 2u}) {
        const COutgoing will = m_node.NextDeath();
        EXPECT_EQ(will.topic, "spBv1.0/plant/NDEATH/gw");
        EXPECT_EQ(Named(Decoded(will.payload), kBdSeq)->long_value(), expected);
        EXPECT_FALSE(Decoded(will.payload).has_seq());
        const Payload birth = Decoded(m_node.Births().front().payload);
        EXPECT_EQ(birth.seq(), 0u);
        EXPECT_EQ(Named(birth, kBdSeq)->long_value(), expected);
        ASSERT_NE(Named(birth, kRebirth), nullptr);
        EXPECT_EQ(Named(birth, kRebirth)->datatype(), pb::Boolean);
        EXPECT_EQ(Named(Decoded(m_node.Death().payload), kBdSeq)->long_value(), expected);
    }
}

// The first connection is born with 0. The second NextDeath takes 1, but no Births follows, so the
// third gets 1 again and the birth after it carries 1 too: numbers are used up by births, not by
// attempts.
TEST_F(SparkplugNode, AnAttemptThatWasNeverBornKeepsItsBdSeq) {
    m_node.NextDeath();
    m_node.Births();
    m_node.NextDeath();
    EXPECT_EQ(Named(Decoded(m_node.NextDeath().payload), kBdSeq)->long_value(), 1u);
    EXPECT_EQ(Named(Decoded(m_node.Births().front().payload), kBdSeq)->long_value(), 1u);
}

// 256 connections use 0 to 255, and the one after them starts again at 0.
TEST_F(SparkplugNode, BdSeqWrapsAfter255) {
    for (int i = 0; i < 256; ++i) {
        m_node.NextDeath();
        m_node.Births();
    }
    EXPECT_EQ(Named(Decoded(m_node.NextDeath().payload), kBdSeq)->long_value(), 0u);
}

// The birth waits for the last of the features named in Online: LED alone queues nothing, Mode
// completes it. One birth then holds the attributes of both, named feature/attribute, and the
// refusal metric besides.
TEST_F(SparkplugNode, ADeviceIsBornOnceEveryFeatureHasReported) {
    m_node.Online("press", {"LED", "Mode"});
    m_node.Value("press", "LED", {{"Value", "On"}, {"Colour", "red"}});
    EXPECT_TRUE(m_queued.empty());
    m_node.Value("press", "Mode", {{"Value", "auto"}});
    ASSERT_EQ(m_queued.size(), 1u);
    EXPECT_EQ(m_queued[0].topic, "spBv1.0/plant/DBIRTH/gw/press");
    const Payload birth = Decoded(m_queued[0].payload);
    std::set<std::uint64_t> aliases;
    for (const auto& [name, value] : std::map<std::string, std::string>{{"LED/Value", "On"},
                                                                        {"LED/Colour", "red"},
                                                                        {"Mode/Value", "auto"},
                                                                        {kRefusedWrite, ""}}) {
        const Payload::Metric* m = Named(birth, name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->datatype(), pb::String) << name;
        EXPECT_EQ(m->string_value(), value) << name;
        // insert reports false for an alias already in the set; two metrics sharing one could not
        // be told apart in later data.
        EXPECT_TRUE(aliases.insert(m->alias()).second) << name << " shares an alias";
    }
}

// The value comes before Online and is kept, not dropped; Online then finds its one feature
// reported and queues the birth at once.
TEST_F(SparkplugNode, AFirstValueJustBeforeTheConnectionCountsForTheBirth) {
    m_node.Value("press", "LED", {{"Value", "On"}});
    EXPECT_TRUE(m_queued.empty());
    m_node.Online("press", {"LED"});
    ASSERT_EQ(m_queued.size(), 1u);
    EXPECT_EQ(m_queued[0].topic, "spBv1.0/plant/DBIRTH/gw/press");
}

// Unavailable takes Missing out of what the birth waits for, and as LED has reported, that call
// itself queues the birth.
TEST_F(SparkplugNode, AFeatureThatWillNotReportHoldsUpNoBirth) {
    m_node.Online("press", {"LED", "Missing"});
    m_node.Value("press", "LED", {{"Value", "On"}});
    EXPECT_TRUE(m_queued.empty());
    m_node.Unavailable("press", "Missing");
    ASSERT_EQ(m_queued.size(), 1u);
    EXPECT_EQ(m_queued[0].topic, "spBv1.0/plant/DBIRTH/gw/press");
}

// Data after the birth identifies a metric by its alias alone, so a host needs the DBIRTH to read
// it; the alias must be the one that birth gave LED/Value.
TEST_F(SparkplugNode, DataCarriesAliasesAndNoNames) {
    BringUp();
    const Payload birth = Decoded(m_queued.back().payload);
    m_node.Value("press", "LED", {{"Value", "Off"}});
    ASSERT_EQ(m_queued.size(), 2u);
    EXPECT_EQ(m_queued[1].topic, "spBv1.0/plant/DDATA/gw/press");
    const Payload data = Decoded(m_queued[1].payload);
    ASSERT_EQ(data.metrics_size(), 1);
    EXPECT_FALSE(data.metrics(0).has_name());
    EXPECT_EQ(data.metrics(0).alias(), Named(birth, "LED/Value")->alias());
    EXPECT_EQ(data.metrics(0).string_value(), "Off");
}

// A host could not resolve an alias it was never told, so Blink comes in a whole new DBIRTH in
// place of a DDATA.
TEST_F(SparkplugNode, AnAttributeTheBirthDidNotNameBringsANewBirth) {
    BringUp();
    m_node.Value("press", "LED", {{"Blink", "yes"}});
    ASSERT_EQ(m_queued.size(), 2u);
    EXPECT_EQ(m_queued[1].topic, "spBv1.0/plant/DBIRTH/gw/press");
    EXPECT_NE(Named(Decoded(m_queued[1].payload), "LED/Blink"), nullptr);
}

// The first Lost comes before a birth and queues nothing. After the birth, the next Lost queues
// the DDEATH; the one after it and the late value add nothing, which leaves two messages in all.
TEST_F(SparkplugNode, ALostDeviceDiesOnceAndOnlyAfterItsBirth) {
    m_node.Online("press", {"LED"});
    m_node.Lost("press");
    EXPECT_TRUE(m_queued.empty());
    m_node.Online("press", {"LED"});
    m_node.Value("press", "LED", {{"Value", "On"}});
    m_node.Lost("press");
    m_node.Lost("press");
    m_node.Value("press", "LED", {{"Value", "Off"}});
    ASSERT_EQ(m_queued.size(), 2u);
    EXPECT_EQ(m_queued[1].topic, "spBv1.0/plant/DDEATH/gw/press");
}

// Births gives the NBIRTH seq 0 and press's DBIRTH seq 1, so queued messages go on from 2. The 300
// steps pass 255 and run on from 0, and a second Births starts the count over.
TEST_F(SparkplugNode, BirthsRestartSeqAndQueuedMessagesFollowWithoutAGap) {
    BringUp();
    m_node.NextDeath();
    const std::vector<COutgoing> births = m_node.Births();
    ASSERT_EQ(births.size(), 2u);
    EXPECT_EQ(births[1].topic, "spBv1.0/plant/DBIRTH/gw/press");
    EXPECT_EQ(Decoded(births[1].payload).seq(), 1u);
    std::uint64_t expected = 2;
    for (int i = 0; i < 300; ++i, expected = (expected + 1) % 256)
        EXPECT_EQ(Decoded(*m_node.Sequenced(m_queued[0].payload)).seq(), expected);
    EXPECT_EQ(Decoded(m_node.Births()[0].payload).seq(), 0u);
    // The new NBIRTH and DBIRTH took 0 and 1 again. Sequenced returns a new payload, so one queued
    // message can serve for all the calls.
    EXPECT_EQ(Decoded(*m_node.Sequenced(m_queued[0].payload)).seq(), 2u);
    EXPECT_FALSE(m_node.Sequenced("\xff\xff\xff"));
}

std::string CommandPayload(const std::function<void(Payload&)>& fill) {
    Payload payload;
    payload.set_timestamp(1);
    fill(payload);
    return payload.SerializeAsString();
}

// There are two ways to turn something down. Command returns nothing for another node or group, a
// kind that is no command, or a payload that is unreadable or too large. A metric that cannot be
// written leaves the command valid and is added to refused. A rebirth metric set to false is a
// valid command that asks for nothing.
TEST_F(SparkplugNode, ReadsCommands) {
    BringUp();
    const std::uint64_t ledValue = Named(Decoded(m_queued[0].payload), "LED/Value")->alias();
    struct CRow {
        const char* what;
        std::string topic;
        std::string payload;
        bool command;
        bool rebirth;
        std::map<std::string, Attributes> writes;
        std::size_t refused;
    };
    const std::string dcmd = "spBv1.0/plant/DCMD/gw/press";
    const std::string ncmd = "spBv1.0/plant/NCMD/gw";
    const auto text = [](const char* name, const char* value) {
        return CommandPayload([=](Payload& p) {
            p.add_metrics()->set_name(name);
            p.mutable_metrics(0)->set_string_value(value);
        });
    };
    const CRow rows[] = {
        {"rebirth",
         ncmd,
         CommandPayload([](Payload& p) { AddBoolean(p, kRebirth, true); }),
         true,
         true,
         {},
         0},
        {"rebirth false",
         ncmd,
         CommandPayload([](Payload& p) { AddBoolean(p, kRebirth, false); }),
         true,
         false,
         {},
         0},
        {"write by name",
         dcmd,
         text("LED/Value", "Off"),
         true,
         false,
         {{"LED", {{"Value", "Off"}}}},
         0},
        {"write by alias",
         dcmd,
         CommandPayload([&](Payload& p) {
             // No name, just the alias taken from the birth above; the result must equal that of
             // the row that writes by name.
             p.add_metrics()->set_alias(ledValue);
             p.mutable_metrics(0)->set_string_value("Off");
         }),
         true,
         false,
         {{"LED", {{"Value", "Off"}}}},
         0},
        {"integer as text",
         dcmd,
         CommandPayload([](Payload& p) {
             // Attributes are text, so the number 7 arrives as "7".
             p.add_metrics()->set_name("Mode/Value");
             p.mutable_metrics(0)->set_int_value(7);
         }),
         true,
         false,
         {{"Mode", {{"Value", "7"}}}},
         0},
        {"two of one feature",
         dcmd,
         CommandPayload([](Payload& p) {
             // Both metrics belong to LED and end up in one entry of writes, not in two.
             p.add_metrics()->set_name("LED/Value");
             p.mutable_metrics(0)->set_string_value("On");
             p.add_metrics()->set_name("LED/Colour");
             p.mutable_metrics(1)->set_string_value("blue");
         }),
         true,
         false,
         {{"LED", {{"Value", "On"}, {"Colour", "blue"}}}},
         0},
        {"unknown metric", dcmd, text("LED/Nope", "1"), true, false, {}, 1},
        {"the refusal metric", dcmd, text(kRefusedWrite, "x"), true, false, {}, 1},
        {"null value",
         dcmd,
         CommandPayload([](Payload& p) {
             // A null carries nothing to write, so it counts as refused while the command stands.
             p.add_metrics()->set_name("LED/Value");
             p.mutable_metrics(0)->set_is_null(true);
         }),
         true,
         false,
         {},
         1},
        {"unknown device",
         "spBv1.0/plant/DCMD/gw/lathe",
         text("LED/Value", "Off"),
         true,
         false,
         {},
         1},
        {"other node",
         "spBv1.0/plant/DCMD/other/press",
         text("LED/Value", "Off"),
         false,
         false,
         {},
         0},
        {"other group", "spBv1.0/mill/NCMD/gw", text(kRebirth, "x"), false, false, {}, 0},
        {"a birth is no command",
         "spBv1.0/plant/NBIRTH/gw",
         text(kRebirth, "x"),
         false,
         false,
         {},
         0},
        {"not protobuf", dcmd, "\xff\xff\xff\xff", false, false, {}, 0},
        {"too large",
         dcmd,
         text("LED/Value", std::string(kMostCommandBytes, 'x').c_str()),
         false,
         false,
         {},
         0},
    };
    for (const CRow& row : rows) {
        const std::optional<CCommand> command = m_node.Command(row.topic, row.payload);
        ASSERT_EQ(command.has_value(), row.command) << row.what;
        if (!command)
            continue;
        EXPECT_EQ(command->rebirth, row.rebirth) << row.what;
        EXPECT_EQ(command->writes, row.writes) << row.what;
        EXPECT_EQ(command->refused.size(), row.refused) << row.what;
    }
}

// One metric has a name and the other is given none; Historical must mark both and leave the
// values alone. Like Sequenced, it returns nothing for bytes that do not parse.
TEST(SparkplugPayload, HistoricalMarksEveryMetric) {
    Payload payload;
    AddText(payload, "LED/Run", 1, "On", 5);
    AddText(payload, {}, 2, "Off", 5);
    const Payload marked = Decoded(*Historical(payload.SerializeAsString()));
    ASSERT_EQ(marked.metrics_size(), 2);
    for (const Payload::Metric& m : marked.metrics())
        EXPECT_TRUE(m.is_historical()) << m.alias();
    EXPECT_EQ(marked.metrics(0).string_value(), "On");
    EXPECT_FALSE(Historical("\xff\xff\xff"));
}

// The refusal is queued under the alias the birth gave the refusal metric, with the text handed to
// Refused unchanged.
TEST_F(SparkplugNode, ARefusedWriteIsTheRefusalMetricsNextData) {
    BringUp();
    const std::uint64_t alias = Named(Decoded(m_queued[0].payload), kRefusedWrite)->alias();
    m_node.Refused("press", "LED/Value: EFP_READ_ONLY");
    ASSERT_EQ(m_queued.size(), 2u);
    const Payload data = Decoded(m_queued[1].payload);
    ASSERT_EQ(data.metrics_size(), 1);
    EXPECT_EQ(data.metrics(0).alias(), alias);
    EXPECT_EQ(data.metrics(0).string_value(), "LED/Value: EFP_READ_ONLY");
}

}  // namespace
}  // namespace sorvik::gateway::sparkplug
